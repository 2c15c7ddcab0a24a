target_sources(vorpane_core PRIVATE
  metadata/rest/http.cpp
  metadata/rest/rest_session.cpp
  metadata/rest/rest_objects.cpp
  metadata/rest/folder_prefetch.cpp
  metadata/rest/schema_index.cpp
  metadata/rest/rest_source.cpp
  metadata/rest/rest_dependencies.cpp
  metadata/rest/server_text.cpp)
