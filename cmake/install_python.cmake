# SPDX-License-Identifier: GPL-2.0-or-later
# Installs the Python package, run by cmake --install (the variables come
# from install.cmake). The directory is asked of the interpreter at install
# time, for the prefix of this install: where it looks for packages there
# (/usr/local/lib/python3.11/dist-packages for Debian's python3 and
# /usr/local, the site-packages of a virtual environment installed into),
# so that `import kel` works without PYTHONPATH. A prefix with an
# interpreter of its own (a virtual environment) asks that one.
#
# kel/_installed.py, written beside the package, holds the path of the
# tree's library relative to the package, so that the tree may move.
set(kel_prefix "${CMAKE_INSTALL_PREFIX}")
set(kel_python "${KEL_PYTHON3}")
if(EXISTS "${kel_prefix}/pyvenv.cfg" AND EXISTS "${kel_prefix}/bin/python3")
  set(kel_python "${kel_prefix}/bin/python3")
endif()
if(NOT kel_python)
  message(FATAL_ERROR "No python3 was found when the build was configured: the Python package cannot be "
                      "placed (install python3, or configure with -DKEL_PYTHON3=/path/to/python3).")
endif()
execute_process(COMMAND "${kel_python}" "${KEL_PYTHON_SITE}" "${kel_prefix}"
  OUTPUT_VARIABLE kel_site RESULT_VARIABLE kel_failed OUTPUT_STRIP_TRAILING_WHITESPACE)
if(kel_failed)
  message(FATAL_ERROR "${kel_python} could not say where it looks for packages under ${kel_prefix}")
endif()
string(REPLACE "\n" ";" kel_site "${kel_site}")
list(GET kel_site 0 kel_site_dir)
list(GET kel_site 1 kel_searched)

file(INSTALL DESTINATION "${kel_site_dir}" TYPE DIRECTORY FILES "${KEL_PYTHON_PACKAGE}"
  REGEX "/__pycache__$" EXCLUDE)

if(IS_ABSOLUTE "${KEL_LIBDIR}")
  set(kel_libdir "${KEL_LIBDIR}")
else()
  set(kel_libdir "${kel_prefix}/${KEL_LIBDIR}")
endif()
file(RELATIVE_PATH kel_to_lib "${kel_site_dir}/kel" "${kel_libdir}/${KEL_LIBRARY_FILE}")
set(kel_installed "$ENV{DESTDIR}${kel_site_dir}/kel/_installed.py")
message(STATUS "Installing: ${kel_installed}")
file(WRITE "${kel_installed}"
  "\"\"\"Written by cmake --install: where the library of this tree lies, relative to the package.\"\"\"\n"
  "LIBRARY = \"${kel_to_lib}\"\n")
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${kel_installed}")

if(kel_searched STREQUAL "searched")
  message(STATUS "The Python package kel is in ${kel_site_dir}, where ${kel_python} finds it.")
else()
  message(STATUS "Note: ${kel_python} does not look for packages in ${kel_site_dir}: "
                 "use PYTHONPATH=${kel_site_dir} (or install into /usr/local or a virtual environment).")
endif()
