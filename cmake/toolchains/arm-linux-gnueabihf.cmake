# Little-endian, 32-bit: ARMv7 with hard float, Debian's arm-linux-gnueabihf
# cross compilers.
#   cmake -S . -B build/armhf -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/arm-linux-gnueabihf.cmake
set(UA_CROSS_TRIPLE arm-linux-gnueabihf)
set(UA_CROSS_PROCESSOR arm)
set(UA_CROSS_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)
