# The catalogue's accessors are generated from src/l10n/data at build time. The
# generator checks the data first and fails the build when a language misses a
# key, a placeholder does not match, a plural form set is wrong or a fixed text
# differs.
# The system's interpreter first: wrappers found earlier on PATH only slow it.
find_program(QUORVANE_PYTHON3 NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT QUORVANE_PYTHON3)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  set(QUORVANE_PYTHON3 ${Python3_EXECUTABLE})
endif()

set(l10n_tool_dir ${PROJECT_SOURCE_DIR}/tools/l10n)
set(l10n_data_dir ${CMAKE_CURRENT_SOURCE_DIR}/l10n/data)
set(l10n_out_dir ${PROJECT_BINARY_DIR}/src/l10n)

execute_process(
  COMMAND ${QUORVANE_PYTHON3} ${l10n_tool_dir}/generate.py --list-outputs
  OUTPUT_VARIABLE l10n_names OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
set(l10n_outputs "")
foreach(name IN LISTS l10n_names)
  list(APPEND l10n_outputs ${l10n_out_dir}/${name})
endforeach()

file(GLOB l10n_inputs CONFIGURE_DEPENDS ${l10n_data_dir}/*.json)
add_custom_command(
  OUTPUT ${l10n_outputs}
  COMMAND ${QUORVANE_PYTHON3} ${l10n_tool_dir}/generate.py --data ${l10n_data_dir} --out ${l10n_out_dir}
  DEPENDS ${l10n_inputs} ${l10n_tool_dir}/generate.py ${l10n_tool_dir}/catalogue.py
  COMMENT "Checking the message catalogue and generating its accessors"
  VERBATIM)
target_sources(quorvane_l10n PRIVATE ${l10n_outputs})
