#include "collect/schema_listing.h"

#include "common/run_failure.h"

namespace vorpane {

std::int64_t list_schema(ObjectSource& objects, SchemaList list, const DateFilter& filter,
                         RowSink& sink, const ListedCallback& listed) {
  const std::string message(schema_list_info(list).failure);
  std::int64_t serial = 0;
  auto wanted = [&](const MetaObject& o) { return filter.validate(o.modified.get(), o.created.get()); };
  try {
    objects.for_each_schema_entry(list, wanted, [&](const SchemaEntry& entry) {
      const MetaObject& o = entry.object;
      // Both dates are read for every object, the modification date first, whatever the mode.
      Timestamp modified = o.modified.get();
      Timestamp created = o.created.get();
      if (!filter.validate(modified, created)) return;
      // Only now: the path may cost the server a request.
      std::string path = objects.schema_folder_path(entry);
      ++serial;
      sink.write(ObjectRow{serial, o, path, {}});
      if (listed) listed();
    });
  } catch (const MetadataError& e) {
    throw RunFailure(message, e.what());
  } catch (const RowSinkError& e) {
    throw RunFailure(message, e.what());
  }
  return serial;
}

}  // namespace vorpane
