# Cross-builds for Windows x86_64 on Debian with mingw-w64 (its posix thread model, which has
# std::thread and std::mutex). Everything links statically, so the .exe needs nothing but
# Windows' own DLLs.
#
#   cmake -S . -B build-windows -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DOPENSSL_ROOT_DIR=<mingw OpenSSL>
#
# OpenSSL comes from scripts/windows/build-openssl. Boost and nlohmann/json are header-only
# and taken from the Debian packages, through a folder that holds only them: adding
# /usr/include itself to the search path would put glibc's headers in front of mingw's.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(tamberlode_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${tamberlode_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${tamberlode_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${tamberlode_mingw}-windres)

# Settings the try_compile projects must see as well.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES OPENSSL_ROOT_DIR PSL_ROOT_DIR)

set(CMAKE_FIND_ROOT_PATH /usr/${tamberlode_mingw})
if(OPENSSL_ROOT_DIR)
  list(APPEND CMAKE_FIND_ROOT_PATH ${OPENSSL_ROOT_DIR})
endif()
if(PSL_ROOT_DIR)
  list(APPEND CMAKE_FIND_ROOT_PATH ${PSL_ROOT_DIR})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(OPENSSL_USE_STATIC_LIBS TRUE)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# A release .exe without its symbols: they would make up most of its size.
set(CMAKE_EXE_LINKER_FLAGS_RELEASE_INIT "-s")
set(CMAKE_EXE_LINKER_FLAGS_MINSIZEREL_INIT "-s")

# The host's header-only libraries, each linked into a folder of their own.
get_property(tamberlode_in_try_compile GLOBAL PROPERTY IN_TRY_COMPILE)
if(NOT tamberlode_in_try_compile)
  set(tamberlode_host_headers ${CMAKE_BINARY_DIR}/host-headers)
  foreach(dir boost nlohmann)
    if(NOT EXISTS ${tamberlode_host_headers}/${dir})
      file(MAKE_DIRECTORY ${tamberlode_host_headers})
      file(CREATE_LINK /usr/include/${dir} ${tamberlode_host_headers}/${dir} SYMBOLIC)
    endif()
  endforeach()
  # FindBoost instead of the package's own config, which would add /usr/include.
  set(Boost_NO_BOOST_CMAKE ON)
  set(Boost_INCLUDE_DIR ${tamberlode_host_headers})
  # nlohmann_json's config would add /usr/include too; ours names the folder above.
  set(nlohmann_json_DIR ${CMAKE_CURRENT_LIST_DIR}/mingw)
  set(TAMBERLODE_HOST_HEADERS ${tamberlode_host_headers})
endif()

# Lets CTest run the Windows test programs on Linux.
find_program(TAMBERLODE_WINE NAMES wine)
if(TAMBERLODE_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TAMBERLODE_WINE})
endif()
