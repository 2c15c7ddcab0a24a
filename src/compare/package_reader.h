// compare/package_reader.h: the parts of an Office Open XML package, streamed out of the zip
// container and through a streaming XML parser.
//
// Inputs are outside files: every entry is bounded (its size and its expansion ratio), XML
// with a document type declaration or entities is refused, and nothing is ever written.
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

//! Bounds on what one zip entry may expand to: a zip bomb ends the read, never the machine.
struct ZipLimits {
  std::uint64_t max_entry_bytes = std::uint64_t{4} << 30;  //!< 4 GiB
  std::uint64_t max_ratio = 1000;                          //!< expanded / compressed
};

//! One opened package. Not shared between threads: each thread opens its own.
class Package {
 public:
  //! Opens `file` read-only; a file that is not a zip package (or is cut short, or is a
  //! password-protected or binary workbook) is a WorkbookReadError.
  Package(const std::filesystem::path& file, ZipLimits limits = {});
  ~Package();
  Package(const Package&) = delete;
  Package& operator=(const Package&) = delete;

  bool has(std::string_view part) const;
  //! Streams the expanded bytes of `part` (a name inside the zip, no leading '/') to `sink`
  //! in pieces; `sink` returns false to stop early.
  void read(std::string_view part, const std::function<bool(const char*, std::size_t)>& sink);
  //! Pull reading of one part at a time: open_part, then read_part until it returns 0 (which
  //! also checks the part's size and checksum).
  void open_part(std::string_view part);
  std::size_t read_part(char* buffer, std::size_t size);
  const std::filesystem::path& file() const { return file_; }

 private:
  struct Entry;
  const Entry& entry(std::string_view part) const;
  void close_part();
  std::filesystem::path file_;
  ZipLimits limits_;
  void* zip_ = nullptr;
  std::vector<Entry> entries_;
  // The part being read.
  const Entry* open_ = nullptr;
  std::string where_;
  std::uint64_t allowed_ = 0, total_ = 0;
};

//! A streaming XML reader: element names without their namespace prefix, attributes as
//! name/value pairs (prefixes dropped), character data in pieces.
class XmlHandler {
 public:
  virtual ~XmlHandler() = default;
  virtual void start(std::string_view name, const char** attributes) = 0;
  virtual void end(std::string_view name) = 0;
  virtual void text(const char* data, int length) = 0;
  //! True once the handler has all it needs: the rest of the part is not parsed.
  bool done = false;
};

//! The value of attribute `name` (without prefix) in expat's list, or nullptr.
const char* xml_attribute(const char** attributes, std::string_view name);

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

//! Parses `part` of `package` with `handler`. A DOCTYPE, an entity declaration or malformed
//! XML is a WorkbookReadError naming the part.
void parse_part(Package& package, std::string_view part, XmlHandler& handler);

//! The folder part of a part name ("xl/worksheets/sheet1.xml" → "xl/worksheets").
std::string part_folder(std::string_view part);
//! A relationship target resolved against the folder of its source part.
std::string resolve_target(std::string_view source_folder, std::string_view target);

}  // namespace vorpane
