// collect/row_sink.h: where a collector puts each listed object.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "metadata/metadata.h"

namespace vorpane {

//! One listed object as its row needs it.
struct ObjectRow {
  std::int64_t serial;       //!< 1, 2, 3 … within the kind
  const MetaObject& object;
  std::string_view path;     //!< the object's path (walks) or its folder's path (schema lists)
  std::string_view owner;    //!< the owner's name (walks; schema rows do not show it)
  const ObjectUses* uses = nullptr;  //!< what it uses and how many use it, when the run asks
};

//! A row could not be written; what() describes it.
class RowSinkError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

//! Writes one row per listed object; failures are RowSinkErrors.
class RowSink {
 public:
  virtual ~RowSink() = default;
  virtual void write(const ObjectRow& row) = 0;
};

}  // namespace vorpane
