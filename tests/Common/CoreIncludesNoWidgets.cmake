# Fails when a file of the core includes a header of Qt Widgets: the core
# hands values and signals to the windows above it and never makes one.
#   cmake -DCORE_DIR=<app/Veltrane/Core> -DWIDGETS_DIR=<the QtWidgets include folder> -P CoreIncludesNoWidgets.cmake

if(NOT IS_DIRECTORY "${CORE_DIR}" OR NOT IS_DIRECTORY "${WIDGETS_DIR}")
  message(FATAL_ERROR "core folder '${CORE_DIR}' or Qt Widgets headers '${WIDGETS_DIR}' not found")
endif()

# Every header the module installs, by both its names (QWidget, qwidget.h),
# and the module header itself.
file(GLOB widget_headers LIST_DIRECTORIES false RELATIVE "${WIDGETS_DIR}" "${WIDGETS_DIR}/*")
list(LENGTH widget_headers header_count)
if(header_count LESS 100)
  message(FATAL_ERROR "only ${header_count} headers in ${WIDGETS_DIR}: not the Qt Widgets include folder")
endif()
list(APPEND widget_headers QtWidgets)
list(TRANSFORM widget_headers REPLACE "([.+])" "\\\\\\1")
list(JOIN widget_headers "|" names)
set(widget_include "#[ \t]*include[ \t]*[<\"](QtWidgets/)?(${names})[>\"]")

file(GLOB_RECURSE sources RELATIVE "${CORE_DIR}" "${CORE_DIR}/*.h" "${CORE_DIR}/*.cpp")
list(LENGTH sources source_count)
if(source_count EQUAL 0)
  message(FATAL_ERROR "no sources under ${CORE_DIR}")
endif()

set(offenders)
foreach(source IN LISTS sources)
  file(STRINGS "${CORE_DIR}/${source}" lines REGEX "^[ \t]*#[ \t]*include")
  foreach(line IN LISTS lines)
    if(line MATCHES "${widget_include}")
      list(APPEND offenders "${source}: ${line}")
    endif()
  endforeach()
endforeach()

if(offenders)
  list(JOIN offenders "\n  " listed)
  message(FATAL_ERROR "widget headers included in the core:\n  ${listed}")
endif()
message(STATUS "${source_count} core files include no widget header")
