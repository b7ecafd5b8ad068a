# The front end's build output, and the tray icon, as generated sources: a table of Brotli bodies
# compiled into the program. Without a front-end build (no npm yet) a one-page placeholder is
# embedded instead. `generator` is the asset generator (a target or a program of the build
# machine); the two generated files are put in `out_var`.
function(vantreel_embedded_sources generator out_var)
  set(src ${PROJECT_SOURCE_DIR}/src)
  set(dist ${PROJECT_SOURCE_DIR}/frontend/dist)
  # Watched even while missing, so that a first front-end build re-runs the configure step.
  file(GLOB_RECURSE probe CONFIGURE_DEPENDS ${dist}/*)
  if(NOT EXISTS ${dist}/index.html)
    set(dist ${src}/app/resources/placeholder)
  endif()
  file(GLOB_RECURSE files CONFIGURE_DEPENDS ${dist}/*)
  set(generated ${CMAKE_CURRENT_BINARY_DIR}/generated)
  add_custom_command(
    OUTPUT ${generated}/embedded_assets_data.cpp
    COMMAND ${generator} assets ${dist} ${generated}/embedded_assets_data.cpp
    DEPENDS ${generator} ${files}
    COMMENT "Embedding the front end"
    VERBATIM)
  add_custom_command(
    OUTPUT ${generated}/tray_icon_data.cpp
    COMMAND ${generator} file kTrayIconPng ${src}/app/resources/tray-icon.png ${generated}/tray_icon_data.cpp
    DEPENDS ${generator} ${src}/app/resources/tray-icon.png
    VERBATIM)
  set(${out_var} ${generated}/embedded_assets_data.cpp ${generated}/tray_icon_data.cpp PARENT_SCOPE)
endfunction()
