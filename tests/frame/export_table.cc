// export_table.cc - loading the library and reading its export table: the
// PE export directory of the loaded DLL on Windows, the ELF symbol tables
// of the file on Linux.  The file is read with every offset checked against
// its size, so a damaged file gives an error, not a crash.
#include "frame/export_table.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <elf.h>
#include <unistd.h>
#endif

namespace tvx::test {

// The library is looked for beside the executable, not in the working directory, so the result
// does not depend on where the test is started.
std::string library_path() {
#if defined(_WIN32)
  char buf[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, buf, sizeof buf);
  std::string self(buf, n);
  // The slash is kept by the + 1. With no separator, find_last_of gives npos, npos + 1 wraps to 0,
  // and the bare file name remains.
  return self.substr(0, self.find_last_of("\\/") + 1) + "TARVEX.dll";
#else
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
  // readlink writes no terminating NUL and returns -1 on failure, so the string is built from the
  // count, and a failure gives an empty path.
  std::string self(buf, n > 0 ? n : 0);
  // For "/opt/t/frame_test" the last slash is at 6, so substr(0, 7) keeps "/opt/t/".
  return self.substr(0, self.find_last_of('/') + 1) + "libtarvex.so";
#endif
}

#if defined(_WIN32)

Library::Library(const std::string& path) {
  handle_ = LoadLibraryA(path.c_str());
  if (!handle_) error_ = "LoadLibrary(" + path + ") failed: " + std::to_string(GetLastError());
}

Library::~Library() {
  if (handle_) FreeLibrary(static_cast<HMODULE>(handle_));
}

void* Library::symbol(const char* name) const {
  return handle_ ? reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name)) : nullptr;
}

std::set<std::string> exported_names(const std::string& path, std::string* error) {
  std::set<std::string> names;
  // Keeps the DLL mapped while the tables below are walked. GetModuleHandleA adds no reference of
  // its own, so the pointers hold only as long as `lib` lives; the names are copied out before
  // that.
  Library lib(path);
  if (!lib.loaded()) {
    *error = lib.error();
    return names;
  }
  // The loader has mapped and checked the image; its headers are in place.
  HMODULE module = GetModuleHandleA(path.c_str());
  if (!module) {
    *error = "GetModuleHandle(" + path + ") failed";
    return names;
  }
  // The module handle is the address the image is mapped at, and the RVAs in the headers are
  // offsets from it.
  const auto* base = reinterpret_cast<const uint8_t*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  if (dir.VirtualAddress == 0) {
    *error = path + " has no export directory";
    return names;
  }
  const auto* exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + dir.VirtualAddress);
  const auto* name_rvas = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
  // Only exports with a name appear in this array; one exported by ordinal alone is not reported.
  for (DWORD i = 0; i < exports->NumberOfNames; i++) names.insert(reinterpret_cast<const char*>(base + name_rvas[i]));
  return names;
}

#else

Library::Library(const std::string& path) {
  // RTLD_NOW resolves all function references here, so an unresolved one fails the load with a
  // message instead of failing at a later call.
  handle_ = dlopen(path.c_str(), RTLD_NOW);
  if (!handle_) error_ = dlerror();
}

Library::~Library() {
  if (handle_) dlclose(handle_);
}

void* Library::symbol(const char* name) const { return handle_ ? dlsym(handle_, name) : nullptr; }

namespace {

// An ELF32 file in memory, read through bounds-checked copies.
class ElfFile {
 public:
  bool load(const std::string& path, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened leaves this empty, and the header read below then reports it.
    bytes_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    Elf32_Ehdr eh;
    if (!read(0, &eh) || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS32 ||
        eh.e_shentsize != sizeof(Elf32_Shdr)) {
      *error = path + " is not a readable 32-bit ELF file";
      return false;
    }
    for (unsigned i = 0; i < eh.e_shnum; i++) {
      Elf32_Shdr sh;
      // The sum is made in 64 bits. With e_shoff 0xFFFFFFF0 and i = 1, 32 bits would wrap to 0x18
      // and pass as an offset inside the file.
      if (!read(eh.e_shoff + uint64_t{i} * sizeof sh, &sh)) {
        *error = path + ": section header " + std::to_string(i) + " lies outside the file";
        return false;
      }
      sections_.push_back(sh);
    }
    return true;
  }

  // Calls `visit(name, symbol)` for each symbol of the first section of
  // type `type` (SHT_DYNSYM, SHT_SYMTAB); false when there is none or it is
  // damaged.
  template <typename Visit>
  bool symbols(uint32_t type, Visit visit) const {
    for (const Elf32_Shdr& sh : sections_) {
      if (sh.sh_type != type) continue;
      // For a symbol table, sh_link is the section index of its string table. It can index
      // sections_ because load() keeps every header in file order.
      if (sh.sh_entsize != sizeof(Elf32_Sym) || sh.sh_link >= sections_.size()) return false;
      const Elf32_Shdr& strings = sections_[sh.sh_link];
      for (uint32_t n = 0; n < sh.sh_size / sizeof(Elf32_Sym); n++) {
        Elf32_Sym sym;
        if (!read(sh.sh_offset + uint64_t{n} * sizeof sym, &sym)) return false;
        // With a 50-byte string table, st_name 49 leaves one byte to scan, which must be the NUL;
        // 50 is refused.
        if (sym.st_name >= strings.sh_size) return false;
        const uint64_t start = uint64_t{strings.sh_offset} + sym.st_name;
        const uint64_t end = uint64_t{strings.sh_offset} + strings.sh_size;
        // Must come before strnlen: together with the check on st_name it keeps the whole scan
        // inside bytes_.
        if (end > bytes_.size()) return false;
        const char* p = reinterpret_cast<const char*>(bytes_.data() + start);
        const size_t len = strnlen(p, end - start);
        if (start + len == end) return false;  // not terminated inside the table
        visit(std::string(p, len), sym);
      }
      return true;
    }
    return false;
  }

 private:
  template <typename T>
  bool read(uint64_t offset, T* out) const {
    // Subtracting after the first test avoids an offset + sizeof(T) that could wrap. In a 100-byte
    // file, a 16-byte read at 90 fails because only 10 bytes remain.
    if (offset > bytes_.size() || bytes_.size() - offset < sizeof(T)) return false;
    // Copied rather than cast, since an offset taken from the file need not be aligned for T.
    std::memcpy(out, bytes_.data() + offset, sizeof(T));
    return true;
  }

  std::vector<uint8_t> bytes_;
  std::vector<Elf32_Shdr> sections_;
};

// The names of the symbols of table `table` that `keep` accepts.
template <typename Keep>
std::set<std::string> symbol_names(const std::string& path, uint32_t table, const char* missing, Keep keep,
                                   std::string* error) {
  std::set<std::string> names;
  ElfFile elf;
  if (!elf.load(path, error)) return names;
  const bool ok = elf.symbols(table, [&](const std::string& name, const Elf32_Sym& sym) {
    // Undefined entries are imports, or the reserved null symbol at index 0, and not names this
    // file provides.
    if (sym.st_shndx != SHN_UNDEF && keep(sym)) names.insert(name);
  });
  if (!ok) {
    *error = path + ": " + missing;
    // Damage may be found after some names were collected; a partial set would look like a valid
    // answer.
    names.clear();
  }
  return names;
}

}  // namespace

std::set<std::string> exported_names(const std::string& path, std::string* error) {
  return symbol_names(path, SHT_DYNSYM, "no readable dynamic symbol table", [](const Elf32_Sym& sym) {
    // Local symbols, and those with hidden or internal visibility, cannot be bound to from other
    // objects.
    const unsigned bind = ELF32_ST_BIND(sym.st_info);
    const unsigned visibility = ELF32_ST_VISIBILITY(sym.st_other);
    return (bind == STB_GLOBAL || bind == STB_WEAK || bind == STB_GNU_UNIQUE) &&
           (visibility == STV_DEFAULT || visibility == STV_PROTECTED);
  }, error);
}

std::set<std::string> defined_functions(const std::string& path, std::string* error) {
  return symbol_names(path, SHT_SYMTAB, "no readable symbol table (stripped?)", [](const Elf32_Sym& sym) {
    const unsigned type = ELF32_ST_TYPE(sym.st_info);
    // Binding is not tested, so static and hidden functions count too. Names are as stored, so C++
    // ones are mangled.
    return type == STT_FUNC || type == STT_GNU_IFUNC;
  }, error);
}

#endif

}  // namespace tvx::test
