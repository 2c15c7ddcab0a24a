// collect/uses_lookup.h: rows on their way to their sink, with what each object uses and how
// many objects use it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "collect/row_sink.h"
#include "metadata/metadata.h"

namespace vorpane {

//! Holds rows until it has a batch (the reader's batch size), asks the reader for the batch's
//! uses in one go, and writes the rows on with them, in their order. flush() writes what is
//! held; a kind's listing calls it before the kind ends. A failed look-up is a MetadataError.
class UsesLookup final : public RowSink {
 public:
  //! `answered`: called with the number of rows answered so far, over every batch.
  UsesLookup(DependencyReader& reader, RowSink& sink, std::function<void(std::int64_t)> answered = {});
  void write(const ObjectRow& row) override;
  void flush();

 private:
  struct Held {
    std::int64_t serial;
    MetaObject object;
    std::string path;
    std::string owner;
  };
  DependencyReader& reader_;
  RowSink& sink_;
  std::function<void(std::int64_t)> answered_;
  std::vector<Held> held_;  // the first count_ are this batch's
  std::size_t count_ = 0;
  std::vector<ObjectUses> uses_;
  std::int64_t done_ = 0;
};

}  // namespace vorpane
