// TZipRead, the archive reader: construction, the member list and the reading of the archive
// directory (end records, ZIP64 records, a directory that runs through segment files, name
// decoding and decryption). Member extraction and comparison live in zip_read_extract.cpp.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "zipformat/records.h"
#include "archive/zip_base.h"
#include "zipformat/probe.h"
#include "zipformat/zip_error.h"
#include "crypto/aes_keys.h"
#include "crypto/callbacks.h"
#include "fs/safe_dest.h"
#include "platform/stream.h"
#include "platform/string_list.h"
#include "platform/thread.h"
#include "platform/text.h"

namespace kv {

class TUnZipThread;
class TMemberStream;

class TZipRead : public TZip {
 public:
  // Opens ZipName for reading without sharing. A file that cannot be opened raises EZipError
  // ("Error opening "%s"", 0x102) with the open failure's text as SysErrorMsg.
  TZipRead(const String& ZipName, const RawByteString& Password, int32_t AKeyMode, int32_t ABufSize);
  ~TZipRead() override;

  // Frees every TPkHeader of the member list and empties it.
  void ClearFileList();

  // Reads the archive directory into the member list (one entry per central-directory record, in
  // file order, duplicates kept: decoded relative name -> TPkHeader). For each entry, before it is
  // added, OnReadDirStatus and then Callback (either may be empty) receive its index and name.
  // Raises EZipError("Error reading from "%s"") with code
  //   0x120  no end record in the last 22 bytes, ZIP64 locator or end record missing, or a
  //          directory header without its signature (also after an entry with a comment);
  //   0x104  a directory header, name or extra area could not be read;
  //   0x122  a compression method other than 0, 8 and 99;
  //   0x124  a segment file the directory needs is missing;
  //   0x10B  an encrypted name failed to decrypt, whichever entry it was (the list is complete,
  //          the failed names are those of the name fields).
  // Of several 0x9909 fields in one entry only the last is the entry's name: the others are
  // neither decrypted nor counted.
  // Entries read before an error stay in the list.
  void ReadDirectory(TDirStat Callback);

  String Filename(int32_t Index) const;   // empty outside the list
  bool IsEncrypted(int32_t Index) const;  // GpFlag bit 0; false outside the list
  // Whether the entry's name came from an encrypted name (flag bit 8 and a 0x9909 field): after a
  // successful read with a password, such a name has been authenticated. False outside the list.
  bool HasEncryptedName(int32_t Index) const;

  const TGetNumStrProc& OnReadDirStatus() const { return FOnReadDirStatus; }
  void SetOnReadDirStatus(TGetNumStrProc Value) { FOnReadDirStatus = std::move(Value); }
  const TStringList& Directory() const { return FileList; }
  int64_t DirectoryOffset() const { return bod; }

  // Member extraction and comparison. Each returns once its worker has ended and raises EZipError
  // on failure (codes in zip_read_extract.cpp). Call on the reader's thread, after ReadDirectory.
  //
  // Writes member Index to DestFilename, then sets its last-write time from the member's MS-DOS
  // time and its attributes (0x20 cleared with ResetArchiveBit). The data go to a staging file in
  // the destination's folder first, which replaces an existing file of that name (a link there is
  // replaced, not written through) only once the member is complete and authentic; on failure the
  // staging file is removed and the existing file stays as it was. The archive and its segment
  // files are never a destination (32, sharing violation, as code 0x201).
  //
  // Every extraction and comparison holds a member to its directory entry: a local header that
  // disagrees with the entry about encryption (flag bit 0) or, unless the entry gives sizes 0 and
  // 0, about the compressed or uncompressed size fails with 0x10B before anything is produced. So
  // no member reaches a destination unauthenticated because its local header claims to be plain,
  // and none produces more than its directory entry (what a user is shown) says.
  void ExtractToFile(int32_t Index, const String& DestFilename, bool ResetArchiveBit);
  void ExtractToFile(TPkHeader& pkHeader, const String& DestFilename, bool ResetArchiveBit);
  // What ExtractToFolder did with a member that it did not refuse.
  enum class TReleaseOutcome : uint8_t {
    roReleased,     // written and released under its name
    roKept,         // SetKeepExisting: something was at the name by the release; it stays, nothing was written
    roCannotKeep,   // SetKeepExisting: the file system cannot release without replacing; nothing was written
  };
  // ExtractToFile into a folder the caller has opened (or walked without following links): the
  // file is released as name (one component) in folder; displayName is the destination's name in
  // messages and for setting its time and attributes.
  TReleaseOutcome ExtractToFolder(int32_t Index, const TDestFolder& folder, const String& name,
                                  const String& displayName, bool ResetArchiveBit);
  // A member started ahead of its turn: its worker writes its staging file on a thread of its own
  // while the members before it are finished. Nothing is at its name until FinishAhead releases
  // it; destroyed unfinished, it is cancelled, waited for and its staging file removed.
  class TMemberAhead {
   public:
    TMemberAhead();
    ~TMemberAhead();
    TMemberAhead(const TMemberAhead&) = delete;
    TMemberAhead& operator=(const TMemberAhead&) = delete;

   private:
    friend class TZipRead;
    TPkHeader* Header = nullptr;
    std::unique_ptr<TStagingFile> Staging;
    std::unique_ptr<TMemberStream> Member;
    TThreadPtr<TUnZipThread> Worker;
    // The sizes its worker announced before its turn (progress events with a negative count),
    // told to the progress handler when its turn comes.
    std::mutex SizesLock;
    std::vector<std::pair<TFileAction, int64_t>> Sizes;
  };
  // Starts member Index into name in folder as ExtractToFolder would, on a thread of its own,
  // without claiming its stored bytes; null (nothing started, nothing changed but the data keys
  // prepared) when the member is one ExtractToFolder would refuse or fail before its worker, so
  // that ExtractToFolder at its turn meets that itself. Call in directory order.
  std::unique_ptr<TMemberAhead> StartAhead(int32_t Index, const TDestFolder& folder, const String& name);
  // The member's turn: claims its stored bytes (SetRefuseOverlaps), waits for its worker and
  // releases it as name in the folder StartAhead was given, exactly as ExtractToFolder.
  TReleaseOutcome FinishAhead(TMemberAhead& ahead, const String& name, const String& displayName,
                              bool ResetArchiveBit);
  // ExtractToFolder never replaces what is at a member's name, even what appears there while the
  // member is being written (TStagingFile::KeepExisting). Off by default.
  void SetKeepExisting(bool Value) { FKeepExisting = Value; }
  // Writes the first member named Filename (case ignored) to sDest and leaves sDest at 0; false
  // when there is no such member. Encrypted members are not decrypted here (0x10B).
  bool ExtractToStream(const String& Filename, TStream* sDest);
  // Compares a member's data with a file's content (0x115 sizes differ, 0x11E contents differ).
  void CompareToFile(int32_t Index, const String& DestFilename);
  void CompareToFile(TPkHeader& pkHeader, const String& RefFilename);
  // Reads member Index as ExtractToFolder would (decrypted, authenticated, inflated, its CRC
  // checked where it has one) without writing its data anywhere, and returns how many bytes it
  // gave. Raises EZipError as ExtractToFolder does (zip_read_verify.cpp).
  int64_t TestMember(int32_t Index);
  // Asks the running worker to stop after the block in hand (the operation then fails with 0x180).
  void Cancel();
  // Polled on the waiting thread while a worker runs: true cancels the operation as Cancel does.
  void SetCancelCheck(std::function<bool()> check) { FCancelCheck = std::move(check); }
  // With true, ExtractToFile refuses (0x10B) a member that overlaps one already extracted by this
  // reader, counting from its local header (name and extra field included) to the end of its
  // stored data: one member's data cannot be written many times over by directory entries, or
  // local headers nested in extra fields, that point into them. The claim is made once the local
  // header is read, before any output. Off by default (a caller may extract a member twice).
  void SetRefuseOverlaps(bool Value) { FRefuseOverlaps = Value; }
  // Threads that derive the keys of names and members at once, the calling one included (at least
  // 1; default: the processors the process may run on). 1: every key on the calling thread.
  void SetWorkers(int32_t Value) {
    if (FKeys) FKeys->SetWorkers(Value);
  }

 protected:
  // The extraction or comparison worker currently running (owned while it runs), none otherwise.
  TUnZipThread* ZipThread = nullptr;
  TGetNumStrProc FOnReadDirStatus;
  int64_t bod = 0;
  // The keys of names and members prepared ahead, by salt and key mode; lent to FEncryption, whose
  // streams take them from here. Present with a password.
  std::unique_ptr<TAesKeyCache> FKeys;

 private:
  // The worker of one member, made over its chain (it reads member.Chain()).
  using MemberWorkerFactory = std::function<TThreadPtr<TUnZipThread>(TMemberStream& member)>;
  bool LoadMemberHeader(TStream& stream, const TPkHeader& pkHeader, TZipFileInfo& info);
  // Whether a member's local header (as loaded) tells the same story as its directory entry: the
  // same encryption (flag bit 0) and, unless the entry gives sizes 0 and 0, the same compressed
  // and uncompressed sizes (for a member with a data descriptor the entry's are used anyway).
  static bool MatchesDirectory(const TPkHeader& pkHeader, const TZipFileInfo& info);
  // The member's whole chain (member_stream.h), built here for every member read: its own stream
  // on the archive's files, its local header loaded, in the member's own file, and held to the
  // directory entry: zeHeaderUnreadable, zeHeaderMismatch, zeSegmentMissing. With claim it then
  // claims what the member takes, from its local header to the end of the stored bytes read:
  // zeOverlap when that meets an earlier claim. On zeNone the stream stands at the stored bytes,
  // bounded by the declared size, and the stages above them are chosen (decryptor: the one to
  // decrypt with, or null). member is made in any case (its cursor names a segment file found
  // missing).
  TZipEvent OpenMemberStream(const TPkHeader& pkHeader, bool claim, TEncryption* decryptor,
                             std::unique_ptr<TMemberStream>& member, TZipCause& cause, String& SysErrMsg);
  // The entry at Index for reading its member: refused (EZipError) when there is no such entry, or
  // when it is encrypted and the reader has no password; its data keys prepared.
  TPkHeader& MemberToRead(int32_t Index);
  TZipEvent RunMemberWorker(TMemberStream& member, const MemberWorkerFactory& make, TZipCause& cause,
                            String& SysErrMsg);
  // Starts a member's worker (created suspended): on a thread of its own, or for a small member
  // (at most 64 KiB stored and declared) run to its end here and now.
  void StartMemberWorker(TUnZipThread& worker, const TZipFileInfo& info);
  // What reading one member came to: its event, why (where the event alone does not say), the
  // system's or the worker's text, and the segment file found missing.
  struct TMemberResult {
    TZipEvent Event = TZipEvent::zeNone;
    TZipCause Cause = TZipCause::zcUnknown;
    String SysErrMsg;
    String MissingSegment;
  };
  // One member to the worker make creates, decrypted with decryptor (may be null); claim: refuse
  // it when it overlaps one claimed before.
  TMemberResult ReadMember(const TPkHeader& pkHeader, bool claim, TEncryption* decryptor,
                           const MemberWorkerFactory& make);
  TReleaseOutcome ExtractInto(TPkHeader& pkHeader, const TDestFolder& folder, const String& name,
                              const String& displayName, bool ResetArchiveBit);
  // Why a member may not be written as name in folder (zeNone when it may), before its staging file.
  TZipEvent RefuseName(const TDestFolder& folder, const String& name, TZipCause& cause, String& sysErrMsg);
  // What follows a member's read: its time, attributes and release when it succeeded; the staging
  // file removed otherwise; the failure raised.
  TReleaseOutcome Conclude(TPkHeader& pkHeader, std::unique_ptr<TStagingFile>& staging, const String& name,
                           const String& displayName, bool ResetArchiveBit, TZipEvent event, TZipCause cause,
                           const String& sysErrMsg, const String& missing);
  // The result of a member's worker once it has ended (cancelled by the cancel check while waited for).
  TZipEvent AwaitWorker(TUnZipThread& worker, TZipCause& cause, String& SysErrMsg);
  // The member started ahead whose turn it is, while FinishAhead waits for it (main thread only).
  const TMemberAhead* FTurn = nullptr;
  // Whether id is the main archive file or one of its segment files.
  bool IsArchiveFile(const TFileIdentity& id);
  // Records the extent of length bytes from offset in segment, running on through the files after
  // it as a member's stored bytes do, and ending where a file is missing; false (nothing recorded)
  // when it overlaps one recorded before.
  bool ClaimExtent(int32_t segment, int64_t offset, int64_t length);
  // Reads the salts of member Index and of the encrypted members after it and derives their data
  // keys in one batch, unless an earlier batch already covered Index. Called between members only.
  // The batch after it is started on the key helper threads, to be ready when its members come.
  void PrepareDataKeys(int32_t Index);
  // Reads the salts of up to FKeys->BatchSize() encrypted members from index from on,
  // all of one key mode (batchMode); returns the index after the last entry looked at.
  int32_t GatherSalts(int32_t from, uint8_t (*salts)[16], uint32_t& count, int32_t& batchMode);
  // The salt of an encrypted member and the key mode its worker will use; false when anything on
  // the way cannot be read or does not fit (the member is then left to its worker).
  bool ReadMemberSalt(const TPkHeader& pkHeader, uint8_t* salt, int32_t& mode);

  std::vector<bool> FEncryptedNames;  // per entry: HasEncryptedName
  // The last member stream's last block of read-ahead and its file's segment: the next member
  // whose local header lies in it reads on from there (members follow each other in the files).
  TBufferedStream::TBlock FLastBlock;
  int32_t FLastBlockSegment = -1;
  // Keeps the read-ahead block of a member stream that is done with.
  void KeepBlock(TMemberStream& member);
  std::function<bool()> FCancelCheck;
  bool FRefuseOverlaps = false;
  // (segment, start) -> end of the pieces of the members extracted so far, each inside its file
  std::map<std::pair<int32_t, int64_t>, int64_t> FExtracted;
  bool FKeepExisting = false;
  std::vector<TFileIdentity> FArchiveIds;
  bool FArchiveIdsKnown = false;
  int32_t FKeysFrom = 0;  // member indices [FKeysFrom, FKeysTo) the last key batch looked at
  int32_t FKeysTo = 0;
  int32_t FAheadFrom = 0;  // [FAheadFrom, FAheadTo): the entries of the batch derived ahead
  int32_t FAheadTo = 0;

  // One directory entry from directory, the read-ahead over the segment file in hand; at that
  // file's end the next segment file is opened and directory replaced.
  int32_t ReadEntry(uint32_t index, std::unique_ptr<TBufferedStream>& directory, bool& nameFailed,
                    TDirStat Callback);
  // Sees that the name key of this entry (blob) is prepared: when it is not, looks ahead through
  // the next directory entries of s and derives the keys of this name and of the following
  // encrypted names in one batch. With more than one worker the batch after it is derived ahead,
  // and reaching the first name of that batch starts the one after it. s stays where it was.
  void PrepareNameKeys(TStream& s, const TByteBuffer& blob);
  // The salts of the encrypted names of the entries that follow in s, passing over the first skip
  // of them: up to want more after count, into salts. s stays where it was.
  void GatherNameSalts(TStream& s, uint32_t skip, uint32_t want, uint8_t (*salts)[16], uint32_t& count);
  // The first salt of the name batch derived ahead, and how many names that batch holds.
  uint8_t FNameAheadSalt[16] = {};
  uint32_t FNameAheadCount = 0;
  [[noreturn]] void FailReading(int32_t code, TZipCause cause = TZipCause::zcUnknown) const;
  // Raises error with its cause; a missing segment is named (missing, or else the one the
  // directory read found missing).
  [[noreturn]] void Raise(EZipError error, TZipCause cause, const String& missing = String()) const;
  // What the last failed name was caught by (the password check or the authentication code).
  TZipCause FNameCause = TZipCause::zcUnknown;
};

}  // namespace kv
