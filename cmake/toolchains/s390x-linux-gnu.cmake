# Big-endian, 64-bit: IBM Z with Debian's s390x-linux-gnu cross compilers.
#   cmake -S . -B build/s390x -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/s390x-linux-gnu.cmake
set(UA_CROSS_TRIPLE s390x-linux-gnu)
set(UA_CROSS_PROCESSOR s390x)
set(UA_CROSS_QEMU qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)
