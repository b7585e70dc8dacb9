# Finds Arrow C++ inside the pinned pyarrow wheel of the project's virtualenv.
#
# The wheel ships headers and ABI-tagged shared libraries (libarrow.so.2600)
# without the unversioned links a normal find_package expects, so we ask the
# wheel itself where they are and make IMPORTED targets on the versioned files.
#
# Defines: Arrow::arrow, Arrow::compute, Arrow::parquet, ArrowWheel_LIBRARY_DIR.

if(NOT Python3_EXECUTABLE)
  message(FATAL_ERROR "FindArrowWheel needs Python3_EXECUTABLE")
endif()

execute_process(
  COMMAND "${Python3_EXECUTABLE}" -c
    "import pyarrow as pa; print(pa.get_include()); print(pa.get_library_dirs()[0]); print(pa.cpp_version_info.major)"
  OUTPUT_VARIABLE _aw_out
  RESULT_VARIABLE _aw_rc
  OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT _aw_rc EQUAL 0)
  message(FATAL_ERROR "pyarrow is not importable by ${Python3_EXECUTABLE}; run scripts/deps.sh")
endif()
string(REPLACE "\n" ";" _aw_lines "${_aw_out}")
list(GET _aw_lines 0 ArrowWheel_INCLUDE_DIR)
list(GET _aw_lines 1 ArrowWheel_LIBRARY_DIR)
list(GET _aw_lines 2 _aw_major)
set(_aw_soversion "${_aw_major}00")

function(_arrow_wheel_target target file)
  set(_path "${ArrowWheel_LIBRARY_DIR}/${file}.so.${_aw_soversion}")
  if(NOT EXISTS "${_path}")
    message(FATAL_ERROR "Arrow library not found in the wheel: ${_path}")
  endif()
  add_library(${target} SHARED IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES
    IMPORTED_LOCATION "${_path}"
    IMPORTED_SONAME "${file}.so.${_aw_soversion}"
    INTERFACE_INCLUDE_DIRECTORIES "${ArrowWheel_INCLUDE_DIR}")
endfunction()

_arrow_wheel_target(Arrow::arrow libarrow)
_arrow_wheel_target(Arrow::compute libarrow_compute)
_arrow_wheel_target(Arrow::parquet libparquet)
set_property(TARGET Arrow::compute PROPERTY INTERFACE_LINK_LIBRARIES Arrow::arrow)
set_property(TARGET Arrow::parquet PROPERTY INTERFACE_LINK_LIBRARIES Arrow::arrow)

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(ArrowWheel REQUIRED_VARS ArrowWheel_INCLUDE_DIR ArrowWheel_LIBRARY_DIR)
