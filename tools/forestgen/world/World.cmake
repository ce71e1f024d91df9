# The world half's libraries, added to the Forestgen library: Pango and Cairo draw the
# title, stb writes the preview pictures, the mesh model writer writes the meshes.
pkg_check_modules(FORESTGEN_WORLD_DEPS REQUIRED IMPORTED_TARGET pangocairo cairo stb)
target_link_libraries(lum_forestgen PUBLIC lum_meshfile PkgConfig::FORESTGEN_WORLD_DEPS Threads::Threads)
