# Debian's header-only libraries, found once for every program: CLI11 for the
# options, standalone Asio for the server's sockets. A cross build must not
# search /usr/include whole (it holds the build machine's C library), so each
# library gets a directory of its own holding a link to just its headers.
find_path(VQ5320_CLI11_INCLUDE_DIR CLI/CLI.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
find_path(VQ5320_ASIO_INCLUDE_DIR asio.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)

set(cli11_only ${PROJECT_BINARY_DIR}/header-libraries/cli11)
file(MAKE_DIRECTORY ${cli11_only})
file(CREATE_LINK ${VQ5320_CLI11_INCLUDE_DIR}/CLI ${cli11_only}/CLI SYMBOLIC)
add_library(CLI11::CLI11 INTERFACE IMPORTED)
target_include_directories(CLI11::CLI11 SYSTEM INTERFACE ${cli11_only})

set(asio_only ${PROJECT_BINARY_DIR}/header-libraries/asio)
file(MAKE_DIRECTORY ${asio_only})
file(CREATE_LINK ${VQ5320_ASIO_INCLUDE_DIR}/asio ${asio_only}/asio SYMBOLIC)
file(CREATE_LINK ${VQ5320_ASIO_INCLUDE_DIR}/asio.hpp ${asio_only}/asio.hpp SYMBOLIC)
add_library(vq5320::asio INTERFACE IMPORTED)
target_include_directories(vq5320::asio SYSTEM INTERFACE ${asio_only})
target_compile_definitions(vq5320::asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)
