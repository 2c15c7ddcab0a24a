// compare/package_reader.h: the parts of an Office Open XML package, streamed out of the zip
// container and through a streaming XML parser.
//
// Inputs are outside files: the directory is checked whole (entry count, names once each,
// entries that share their data, the expansion of the file as a whole), every entry read is
// bounded (its size and its expansion ratio) and checked against its checksum to its end, XML
// with a document type declaration or entities, nested too deep or with a tag that never ends
// is refused, and nothing is ever written.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vorpane {

//! A workbook that cannot be read; what() says why, for people.
class WorkbookReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

//! A zip entry whose bytes are not those it was written with (its checksum or size does not
//! match, or it is cut short): the file itself is damaged, whichever part it is.
class PackageDamagedError : public WorkbookReadError {
 public:
  using WorkbookReadError::WorkbookReadError;
};

//! Bounds on what a package may expand to: a zip bomb ends the read, never the machine.
struct ZipLimits {
  std::uint64_t max_entry_bytes = std::uint64_t{4} << 30;  //!< 4 GiB
  std::uint64_t max_ratio = 1000;  //!< expanded / compressed, for an entry and the whole file
  std::size_t max_entries = 100000;
  //! Texts of a workbook's shared-string table: as many as two full sheets of ten columns
  //! could need.
  std::size_t max_shared_strings = std::size_t{1} << 24;
};

//! A package's zip directory, read and checked once; shared by the packages that open the
//! same file on other threads.
struct PackageDirectory;

//! One opened package. Not shared between threads: each thread opens its own.
class Package {
 public:
  //! Opens `file` read-only; a file that is not a zip package (or is cut short, or is a
  //! password-protected or binary workbook, or whose directory is damaged or hostile) is a
  //! WorkbookReadError.
  Package(const std::filesystem::path& file, ZipLimits limits = {});
  //! Opens the file `directory` was read from again, without reading the directory again; a
  //! file changed since is a WorkbookReadError.
  Package(const std::filesystem::path& file, std::shared_ptr<const PackageDirectory> directory,
          ZipLimits limits = {});
  ~Package();
  Package(const Package&) = delete;
  Package& operator=(const Package&) = delete;

  //! Part names are matched as the format matches them: ASCII letters in either case.
  bool has(std::string_view part) const;
  //! The size the directory declares for `part` (0 when there is none).
  std::uint64_t declared_size(std::string_view part) const;
  const std::shared_ptr<const PackageDirectory>& directory() const { return directory_; }
  //! Streams the expanded bytes of `part` (a name inside the zip, no leading '/') to `sink`
  //! in pieces; once `sink` returns false the rest is read only to check it.
  void read(std::string_view part, const std::function<bool(const char*, std::size_t)>& sink);
  //! Pull reading of one part at a time: open_part, then read_part until it returns 0 (which
  //! also checks the part's size and checksum).
  void open_part(std::string_view part);
  std::size_t read_part(char* buffer, std::size_t size);
  const std::filesystem::path& file() const { return file_; }

 private:
  friend struct PackageDirectory;
  struct Entry;
  struct RawReader;
  const Entry& entry(std::string_view part) const;
  void close_part();
  void open_zip();
  void read_directory();
  std::filesystem::path file_;
  ZipLimits limits_;
  void* zip_ = nullptr;
  std::shared_ptr<const PackageDirectory> directory_;
  // The part being read.
  const Entry* open_ = nullptr;
  std::string where_;
  std::uint64_t allowed_ = 0, total_ = 0;
  unsigned long crc_ = 0;
  std::unique_ptr<RawReader> raw_;
};

//! A streaming XML reader: element names without their prefix, attributes as name/value
//! pairs (prefixes dropped), character data in pieces. Elements of a namespace the handler
//! does not own (or of a prefix never declared) come with an empty name, so that no handler
//! takes them for its own.
class XmlHandler {
 public:
  virtual ~XmlHandler() = default;
  //! By default the package's own: SpreadsheetML's, relationships' and document properties'
  //! (and no namespace at all).
  virtual bool owns_namespace(std::string_view uri) const;
  virtual void start(std::string_view name, const char** attributes) = 0;
  virtual void end(std::string_view name) = 0;
  virtual void text(const char* data, int length) = 0;
  //! True once the handler has all it needs: the rest of the part is not parsed.
  bool done = false;
};

//! True for SpreadsheetML's namespace (transitional or strict) and for none.
bool spreadsheetml_namespace(std::string_view uri);

//! The value of attribute `name` (without prefix) in expat's list, or nullptr.
const char* xml_attribute(const char** attributes, std::string_view name);

//! Deepest nesting of elements a part may have.
inline constexpr int kXmlMaxDepth = 256;
//! Most bytes fed past the last thing expat reported (a tag, comment or declaration that
//! never ends would otherwise be scanned again with every piece).
inline constexpr std::uint64_t kXmlMaxPending = std::uint64_t{2} << 20;

//! Expat fed piece by piece, with the refusals below; `name` (a part) goes into its messages.
class XmlStream {
 public:
  XmlStream(XmlHandler& handler, std::string name);
  ~XmlStream();
  XmlStream(const XmlStream&) = delete;
  XmlStream& operator=(const XmlStream&) = delete;
  //! Parses the next piece (`last` for the end of the part).
  void feed(const char* data, std::size_t size, bool last);
  struct State;

 private:
  std::unique_ptr<State> state_;
};

//! Parses `part` of `package` with `handler`. A DOCTYPE, an entity declaration, malformed
//! XML or XML past the bounds above is a WorkbookReadError naming the part.
void parse_part(Package& package, std::string_view part, XmlHandler& handler);

//! The folder part of a part name ("xl/worksheets/sheet1.xml" → "xl/worksheets").
std::string part_folder(std::string_view part);
//! A relationship target resolved against the folder of its source part.
std::string resolve_target(std::string_view source_folder, std::string_view target);

}  // namespace vorpane
