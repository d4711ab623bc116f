# Third-party libraries, all from the system (Debian -dev packages).
find_package(Threads REQUIRED)
find_package(roaring CONFIG REQUIRED)          # libroaring-dev: 64-bit compressed bitmaps
find_package(nlohmann_json 3.10 CONFIG REQUIRED) # nlohmann-json3-dev: JSON reader/writer
find_package(ICU REQUIRED COMPONENTS uc)        # libicu-dev: Unicode properties
find_package(SQLite3 REQUIRED)                  # libsqlite3-dev
