#include "compare/package_reader.h"

#include <expat.h>
#include <minizip/unzip.h>

#include <array>
#include <cstring>
#include <fstream>

#include "common/visible_text.h"

namespace vorpane {
namespace {

constexpr std::size_t kReadPiece = 256 * 1024;

std::string shown(const std::filesystem::path& file) { return visible_text(file.string(), 300); }

// What a file that is no zip package is, from its first bytes.
std::string not_a_package(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::array<unsigned char, 8> head{};
  in.read(reinterpret_cast<char*>(head.data()), head.size());
  std::streamsize n = in.gcount();
  static constexpr std::array<unsigned char, 8> kCompoundFile = {0xD0, 0xCF, 0x11, 0xE0,
                                                                 0xA1, 0xB1, 0x1A, 0xE1};
  if (n == 8 && head == kCompoundFile)
    return shown(file) +
           " is a password-protected workbook or a binary Excel 97-2003 workbook; open it and "
           "save it without a password as an Excel 2007-365 workbook (.xlsx)";
  if (n >= 4 && head[0] == 'P' && head[1] == 'K' && head[2] == 3 && head[3] == 4)
    return shown(file) + " is a damaged or truncated workbook (its zip directory is missing)";
  return shown(file) + " is not a workbook (not an Office Open XML package)";
}

}  // namespace

struct Package::Entry {
  std::string name;
  unz64_file_pos pos{};
  std::uint64_t compressed = 0;
  std::uint64_t size = 0;
  unsigned long flag = 0;
  unsigned long method = 0;
};

Package::Package(const std::filesystem::path& file, ZipLimits limits)
    : file_(file), limits_(limits) {
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) throw WorkbookReadError(shown(file) + ": no such file");
  if (!std::filesystem::is_regular_file(file, ec))
    throw WorkbookReadError(shown(file) + " is not a file");
  {
    std::ifstream probe(file, std::ios::binary);
    if (!probe) throw WorkbookReadError("cannot read " + shown(file) + ": " + std::strerror(errno));
  }
  zip_ = unzOpen64(file.c_str());
  if (!zip_) throw WorkbookReadError(not_a_package(file));
  int rc = unzGoToFirstFile(zip_);
  while (rc == UNZ_OK) {
    Entry e;
    unz_file_info64 info{};
    char name[1024];
    if (unzGetCurrentFileInfo64(zip_, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK ||
        unzGetFilePos64(zip_, &e.pos) != UNZ_OK) {
      unzClose(zip_);
      zip_ = nullptr;
      throw WorkbookReadError(shown(file) +
                              " is a damaged workbook (its zip directory cannot be read)");
    }
    e.name.assign(name, ::strnlen(name, sizeof name));
    e.compressed = info.compressed_size;
    e.size = info.uncompressed_size;
    e.flag = info.flag;
    e.method = info.compression_method;
    entries_.push_back(std::move(e));
    rc = unzGoToNextFile(zip_);
  }
  if (rc != UNZ_END_OF_LIST_OF_FILE) {
    unzClose(zip_);
    zip_ = nullptr;
    throw WorkbookReadError(shown(file) +
                            " is a damaged workbook (its zip directory cannot be read)");
  }
}

Package::~Package() {
  close_part();
  if (zip_) unzClose(zip_);
}

bool Package::has(std::string_view part) const {
  for (const Entry& e : entries_)
    if (e.name == part) return true;
  return false;
}

const Package::Entry& Package::entry(std::string_view part) const {
  for (const Entry& e : entries_)
    if (e.name == part) return e;
  throw WorkbookReadError(shown(file_) + " has no part " + visible_text(part, 200));
}

void Package::open_part(std::string_view part) {
  close_part();
  const Entry& e = entry(part);
  std::string where = shown(file_) + " (" + visible_text(part, 200) + ")";
  if (e.flag & 1u)
    throw WorkbookReadError(where + " is encrypted; save the workbook without a password");
  if (e.method != 0 && e.method != Z_DEFLATED)
    throw WorkbookReadError(where + " uses a compression this tool does not read");
  // The zip's directory gives both sizes, and the reader never expands past the declared
  // size: a bound on the declared size bounds the work.
  std::uint64_t allowed = limits_.max_entry_bytes;
  if (e.method == Z_DEFLATED && e.compressed < allowed / limits_.max_ratio)
    allowed = std::max<std::uint64_t>(e.compressed, 1) * limits_.max_ratio;
  if (e.size > allowed)
    throw WorkbookReadError(
        where + " expands to " + std::to_string(e.size) +
        " bytes, past the bound for a workbook part (" + std::to_string(limits_.max_entry_bytes) +
        " bytes, or " + std::to_string(limits_.max_ratio) + " times its compressed size): refused");
  unz64_file_pos pos = e.pos;
  if (unzGoToFilePos64(zip_, &pos) != UNZ_OK || unzOpenCurrentFile(zip_) != UNZ_OK)
    throw WorkbookReadError(where + " is damaged");
  open_ = &e;
  where_ = std::move(where);
  allowed_ = allowed;
  total_ = 0;
}

void Package::close_part() {
  if (open_) unzCloseCurrentFile(zip_);
  open_ = nullptr;
}

std::size_t Package::read_part(char* buffer, std::size_t size) {
  if (!open_) return 0;
  int n = unzReadCurrentFile(zip_, buffer,
                             static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30)));
  if (n < 0) {
    close_part();
    throw WorkbookReadError(where_ + " is damaged or truncated");
  }
  total_ += static_cast<std::uint64_t>(n);
  if (total_ > allowed_) {
    close_part();
    throw WorkbookReadError(where_ + " expands past the bound for a workbook part: refused");
  }
  if (n == 0) {
    int rc = unzCloseCurrentFile(zip_);
    std::uint64_t declared = open_->size;
    open_ = nullptr;
    if (rc != UNZ_OK || total_ != declared)
      throw WorkbookReadError(where_ + " is damaged (its checksum or size does not match)");
  }
  return static_cast<std::size_t>(n);
}

void Package::read(std::string_view part,
                   const std::function<bool(const char*, std::size_t)>& sink) {
  open_part(part);
  std::vector<char> buf(kReadPiece);
  while (std::size_t n = read_part(buf.data(), buf.size())) {
    if (!sink(buf.data(), n)) {
      close_part();
      return;
    }
  }
}

const char* xml_attribute(const char** attributes, std::string_view name) {
  // Called for every cell: compared in place, without measuring each name first.
  for (const char** a = attributes; *a; a += 2) {
    const char* n = a[0];
    for (const char* p = n; *p; ++p)
      if (*p == ':') n = p + 1;
    std::size_t i = 0;
    while (i < name.size() && n[i] == name[i]) ++i;
    if (i == name.size() && n[i] == '\0') return a[1];
  }
  return nullptr;
}

namespace {

std::string_view local_name(const char* name) {
  const char* start = name;
  const char* p = name;
  for (; *p; ++p)
    if (*p == ':') start = p + 1;
  return std::string_view(start, static_cast<std::size_t>(p - start));
}

}  // namespace

struct XmlStream::State {
  XML_Parser parser = nullptr;
  XmlHandler* handler = nullptr;
  std::string name;
  std::string refused;
};

namespace {

extern "C" void on_start(void* data, const XML_Char* name, const XML_Char** atts) {
  auto* s = static_cast<XmlStream::State*>(data);
  s->handler->start(local_name(name), atts);
  if (s->handler->done) XML_StopParser(s->parser, XML_FALSE);
}

extern "C" void on_end(void* data, const XML_Char* name) {
  auto* s = static_cast<XmlStream::State*>(data);
  s->handler->end(local_name(name));
  if (s->handler->done) XML_StopParser(s->parser, XML_FALSE);
}

extern "C" void on_text(void* data, const XML_Char* text, int len) {
  static_cast<XmlStream::State*>(data)->handler->text(text, len);
}

// Workbook parts never need a document type: one is refused before anything in it is used.
extern "C" void on_doctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  auto* s = static_cast<XmlStream::State*>(data);
  s->refused = "a document type declaration";
  XML_StopParser(s->parser, XML_FALSE);
}

extern "C" void on_entity(void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                          const XML_Char*, const XML_Char*, const XML_Char*) {
  auto* s = static_cast<XmlStream::State*>(data);
  s->refused = "an entity declaration";
  XML_StopParser(s->parser, XML_FALSE);
}

}  // namespace

XmlStream::XmlStream(XmlHandler& handler, std::string name) : state_(std::make_unique<State>()) {
  state_->parser = XML_ParserCreate("UTF-8");
  if (!state_->parser) throw WorkbookReadError("out of memory");
  state_->handler = &handler;
  state_->name = std::move(name);
  XML_Parser p = state_->parser;
  XML_SetUserData(p, state_.get());
  XML_SetElementHandler(p, on_start, on_end);
  XML_SetCharacterDataHandler(p, on_text);
  XML_SetStartDoctypeDeclHandler(p, on_doctype);
  XML_SetEntityDeclHandler(p, on_entity);
  XML_SetParamEntityParsing(p, XML_PARAM_ENTITY_PARSING_NEVER);
}

XmlStream::~XmlStream() {
  if (state_->parser) XML_ParserFree(state_->parser);
}

void XmlStream::feed(const char* data, std::size_t size, bool last) {
  if (state_->handler->done) return;
  XML_Parser p = state_->parser;
  if (XML_Parse(p, data, static_cast<int>(size), last ? XML_TRUE : XML_FALSE) != XML_STATUS_ERROR)
    return;
  if (state_->handler->done && state_->refused.empty()) return;
  std::string why;
  if (!state_->refused.empty()) {
    why = "holds " + state_->refused + ", which a workbook never needs: refused";
  } else {
    why = std::string("is not well-formed XML (") + XML_ErrorString(XML_GetErrorCode(p)) +
          " at line " + std::to_string(XML_GetCurrentLineNumber(p)) + ")";
  }
  throw WorkbookReadError(visible_text(state_->name, 200) + " " + why);
}

void parse_part(Package& package, std::string_view part, XmlHandler& handler) {
  XmlStream xml(handler, shown(package.file()) + " (" + std::string(part) + ")");
  package.read(part, [&](const char* data, std::size_t n) {
    xml.feed(data, n, false);
    return !handler.done;
  });
  xml.feed(nullptr, 0, true);
}

std::string part_folder(std::string_view part) {
  auto slash = part.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(part.substr(0, slash));
}

std::string resolve_target(std::string_view source_folder, std::string_view target) {
  std::vector<std::string> parts;
  auto push_all = [&](std::string_view path) {
    std::size_t start = 0;
    while (start <= path.size()) {
      std::size_t slash = path.find('/', start);
      std::string_view piece = path.substr(
          start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
      if (piece == "..") {
        if (!parts.empty()) parts.pop_back();
      } else if (!piece.empty() && piece != ".") {
        parts.emplace_back(piece);
      }
      if (slash == std::string_view::npos) break;
      start = slash + 1;
    }
  };
  if (target.empty() || target.front() != '/') push_all(source_folder);
  push_all(target);
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : "/") + p;
  return out;
}

}  // namespace vorpane
