#include "metadata/metadata.h"

namespace vorpane {

// The REST backend is not part of this build yet: say so at login instead of guessing.
std::unique_ptr<DataSource> make_rest_source(const std::string& base_url, const SourceOptions&) {
  class Unavailable final : public DataSource {
   public:
    explicit Unavailable(std::string url) : url_(std::move(url)) {}
    void connect(const std::string&, const std::string&) override {
      throw MetadataError("this build cannot reach REST servers (" + url_ + ")");
    }
    std::vector<std::string> project_names() override { return {}; }
    std::unique_ptr<Connection> open_project(const std::string&) override {
      throw MetadataError("not logged in");
    }
    void disconnect() override {}

   private:
    std::string url_;
  };
  return std::make_unique<Unavailable>(base_url);
}

}  // namespace vorpane
