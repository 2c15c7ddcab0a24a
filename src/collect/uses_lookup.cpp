#include "collect/uses_lookup.h"

#include <algorithm>

namespace vorpane {

UsesLookup::UsesLookup(DependencyReader& reader, RowSink& sink, std::function<void(std::int64_t)> answered)
    : reader_(reader), sink_(sink), answered_(std::move(answered)) {}

void UsesLookup::write(const ObjectRow& row) {
  held_.push_back(Held{row.serial, row.object, std::string(row.path), std::string(row.owner)});
  if (held_.size() >= std::max<std::size_t>(1, reader_.batch_size())) flush();
}

void UsesLookup::flush() {
  if (held_.empty()) return;
  std::vector<const MetaObject*> objects;
  objects.reserve(held_.size());
  for (const Held& h : held_) objects.push_back(&h.object);
  const std::int64_t before = done_;
  reader_.look_up(objects, uses_, [&](std::size_t n) {
    done_ = before + static_cast<std::int64_t>(n);
    if (answered_) answered_(done_);
  });
  if (uses_.size() != held_.size()) throw MetadataError("the server answered the uses of another number of objects");
  done_ = before + static_cast<std::int64_t>(held_.size());
  for (std::size_t i = 0; i < held_.size(); ++i) {
    const Held& h = held_[i];
    sink_.write(ObjectRow{h.serial, h.object, h.path, h.owner, &uses_[i]});
  }
  held_.clear();
}

}  // namespace vorpane
