target_sources(vorpane_core PRIVATE metadata/rest/rest_source.cpp)
