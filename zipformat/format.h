// The ZIP records the readers rely on: signatures, the OEM-to-ANSI name table, member name
// decoding and the removal of a leading drive or share from a name.
#pragma once

#include <cstdint>

#include "platform/text.h"

namespace kv {

inline constexpr uint32_t kLocalHeaderSig = 0x04034b50;
inline constexpr uint32_t kCentralHeaderSig = 0x02014b50;
inline constexpr uint32_t kEndRecordSig = 0x06054b50;
inline constexpr uint32_t kZip64LocatorSig = 0x07064b50;
inline constexpr uint32_t kZip64EndRecordSig = 0x06064b50;
inline constexpr uint32_t kSpanningMarker = 0x08074b50;

inline constexpr int kLocalHeaderSize = 30;
inline constexpr int kCentralHeaderSize = 46;
inline constexpr int kEndRecordSize = 22;
inline constexpr int kZip64LocatorSize = 20;
inline constexpr int kZip64EndRecordSize = 56;

inline constexpr uint16_t kTagZip64 = 0x0001;
inline constexpr uint16_t kTagAes = 0x9901;
inline constexpr uint16_t kTagEncryptedName = 0x9909;

inline constexpr uint16_t kFlagEncrypted = 0x0001;
inline constexpr uint16_t kFlagDataDescriptor = 0x0008;
inline constexpr uint16_t kFlagEncryptedNames = 0x0100;
inline constexpr uint16_t kFlagUtf8 = 0x0800;

// OEM code page 437 bytes 0x80..0xFF carried over to their Windows-1252 bytes.
extern const uint8_t OemToAnsiTable[128];

// Decodes raw name bytes: UTF-8 when bit 11 of flag is set, otherwise through OemToAnsiTable (and
// 0x14 -> 0xB6, 0x15 -> 0xA7) and the ANSI code page; then the separators are made native.
String DecodeMemberName(const RawByteString& raw, uint16_t flag);

// Makes a decoded member name relative by removing a leading drive ("C:") or share
// ("\\server\share", either separator): a name equal to its drive part becomes empty; one that
// begins with its drive part and a separator loses both; a drive-relative name ("C:name") stays.
String RemoveDrivePart(const String& name);

}  // namespace kv
