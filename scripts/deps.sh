# Sourced by the project's scripts: installs the Debian packages they need when something is missing.
# kv_need <command-or-file>=<package> ...   (a check starting with / is a file, else a command)
kv_apt_updated=0
kv_install() {
  if [ "$(id -u)" != "0" ]; then
    echo "missing packages: $* (run as root, or install them: apt-get install $*)" >&2
    return 1
  fi
  if [ "$kv_apt_updated" = 0 ]; then
    DEBIAN_FRONTEND=noninteractive apt-get update -qq >/dev/null || return 1
    kv_apt_updated=1
  fi
  echo "installing: $*"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$@" >/dev/null
}

kv_need() {
  local missing=()
  local item check pkg
  for item in "$@"; do
    check=${item%%=*}
    pkg=${item#*=}
    if [ "${check#/}" != "$check" ]; then
      [ -e "$check" ] || missing+=("$pkg")
    else
      command -v "$check" >/dev/null 2>&1 || missing+=("$pkg")
    fi
  done
  [ ${#missing[@]} -eq 0 ] || kv_install "${missing[@]}"
}

# What a native build of the program needs.
KV_NATIVE_DEPS=(g++=g++ cmake=cmake ninja=ninja-build /usr/include/zlib.h=zlib1g-dev)
# What the whole test run needs on top: GoogleTest, ISA-L (the faster inflater, so that the inflate
# tests run through both back ends), both MinGW-w64 targets with zlib, Wine, the independent
# archivers used as interoperability checks, Python for the end-to-end checks (and ps, with which
# they look at the process list), and man, with which the package check renders the manual pages.
# The package check runs ./scripts/package, so the test run also needs KV_PACKAGE_DEPS.
KV_ISAL_DEP=/usr/include/isa-l/igzip_lib.h=libisal-dev
KV_TEST_DEPS=(/usr/include/gtest/gtest.h=libgtest-dev /usr/src/googletest/CMakeLists.txt=googletest "$KV_ISAL_DEP"
  x86_64-w64-mingw32-g++-posix=g++-mingw-w64-x86-64-posix i686-w64-mingw32-g++-posix=g++-mingw-w64-i686-posix
  /usr/x86_64-w64-mingw32/lib/libz.a=libz-mingw-w64-dev wine=wine /usr/lib/wine/wine64=wine64
  7zz=7zip bsdtar=libarchive-tools zip=zip unzip=unzip python3=python3 man=man-db ps=procps)
# What ./scripts/package needs on top: ISA-L (the Linux programs are packaged with the faster
# inflater), both MinGW-w64 targets with zlib, and for CPack's Debian package dpkg-shlibdeps, which
# reads the package's dependencies from the programs as linked, and file, with which CPack finds
# the programs among the files it packs.
KV_PACKAGE_DEPS=("$KV_ISAL_DEP" x86_64-w64-mingw32-g++-posix=g++-mingw-w64-x86-64-posix i686-w64-mingw32-g++-posix=g++-mingw-w64-i686-posix
  /usr/x86_64-w64-mingw32/lib/libz.a=libz-mingw-w64-dev dpkg-shlibdeps=dpkg-dev file=file)
# What the Linux i386 build of the test run needs: the 32-bit C++ run-time and zlib, and the
# user-mode emulator that runs its programs (on every machine alike, whether its kernel runs 32-bit
# programs itself or not). The C++
# run-time is named by the compiler's version, so this is a function, called once g++ is there.
kv_i386_deps() {
  echo "/usr/lib/gcc/x86_64-linux-gnu/$(gcc -dumpversion)/32/libstdc++.so=g++-multilib" \
    /usr/lib32/libz.so=lib32z1-dev qemu-i386=qemu-user
}
# What the 32-bit Windows tests need: Debian's 32-bit Wine, which comes from the i386 architecture.
# That architecture is added once, and the package lists are then read afresh to hold it.
KV_WIN32_DEPS=(/usr/lib/wine/wine=wine32:i386)
kv_need_win32() {
  [ -e /usr/lib/wine/wine ] && return 0
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    if [ "$(id -u)" != "0" ]; then
      echo "missing packages: wine32:i386 (run as root, or: dpkg --add-architecture i386 && apt-get update && apt-get install wine32:i386)" >&2
      return 1
    fi
    dpkg --add-architecture i386 || return 1
    kv_apt_updated=0
  fi
  kv_need "${KV_WIN32_DEPS[@]}"
}
