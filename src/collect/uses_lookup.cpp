/*
 * Holds listed rows back until a batch is full, has the reader look up that batch's uses, then
 * passes the rows on in order with their answers attached. A last, partial batch needs a flush
 * after the final write.
 */
#include "collect/uses_lookup.h"

#include <algorithm>

namespace vorpane {

UsesLookup::UsesLookup(DependencyReader& reader, RowSink& sink, std::function<void(std::int64_t)> answered)
    : reader_(reader), sink_(sink), answered_(std::move(answered)) {}

void UsesLookup::write(const ObjectRow& row) {
  // The last batch's rows are overwritten in place: their texts keep their buffers.
  if (count_ == held_.size()) held_.emplace_back();
  Held& h = held_[count_++];
  h.serial = row.serial;
  h.object = row.object;
  h.path.assign(row.path);
  h.owner.assign(row.owner);
  if (count_ >= std::max<std::size_t>(1, reader_.batch_size())) flush();
}

void UsesLookup::flush() {
  if (count_ == 0) return;
  std::vector<const MetaObject*> objects;
  objects.reserve(count_);
  for (std::size_t i = 0; i < count_; ++i) objects.push_back(&held_[i].object);
  const std::int64_t before = done_;
  // The callback's n counts within this batch: with 100 done before, n = 20 reports 120.
  reader_.look_up(objects, uses_, [&](std::size_t n) {
    done_ = before + static_cast<std::int64_t>(n);
    if (answered_) answered_(done_);
  });
  // Answers pair with rows by index, so a shorter list would be read past its end below.
  if (uses_.size() != count_) throw MetadataError("the server answered the uses of another number of objects");
  done_ = before + static_cast<std::int64_t>(count_);
  for (std::size_t i = 0; i < count_; ++i) {
    const Held& h = held_[i];
    sink_.write(ObjectRow{h.serial, h.object, h.path, h.owner, &uses_[i]});
  }
  count_ = 0;
}

}  // namespace vorpane
