// export_table.h - the product library as a host loads it, and the names it
// exports, read from the library itself rather than from the build's list.
//
//   Library lib(library_path());            // TARVEX.dll / libtarvex.so beside the test
//   auto fn = lib.symbol("cipspsize");      // GetProcAddress / dlsym
//   std::set<std::string> all = exported_names(library_path(), &error);
#ifndef TVX_TESTS_FRAME_EXPORT_TABLE_H
#define TVX_TESTS_FRAME_EXPORT_TABLE_H

#include <set>
#include <string>

namespace tvx::test {

// Full path of TARVEX.dll (libtarvex.so) in the running program's folder.
std::string library_path();

// The library loaded at run time, as a host that does not link it loads it.
class Library {
 public:
  explicit Library(const std::string& path);
  ~Library();
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  bool loaded() const { return handle_ != nullptr; }
  const std::string& error() const { return error_; }
  // The export called `name`, or null.
  void* symbol(const char* name) const;

 private:
  void* handle_ = nullptr;
  std::string error_;
};

// Every name the library exports.  Windows: the names of the loaded DLL's
// export directory.  Linux: the defined global and weak symbols of the
// file's dynamic symbol table that other objects can see.  Empty, with
// `error` set, when the library cannot be read.
std::set<std::string> exported_names(const std::string& path, std::string* error);

#if !defined(_WIN32)
// Every function the file defines, exported or not: its full symbol table
// (empty, with `error` set, when the file has none, e.g. when stripped).
std::set<std::string> defined_functions(const std::string& path, std::string* error);
#endif

}  // namespace tvx::test

#endif
