# Shared part of the cross toolchains for Debian's cross compilers
# (g++-TRIPLE): set UA_CROSS_TRIPLE, UA_CROSS_PROCESSOR and UA_CROSS_QEMU,
# then include this file. Programs built for the target run on the build
# machine under qemu-user (Debian package qemu-user), with the target's
# libraries from /usr/TRIPLE.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${UA_CROSS_PROCESSOR})
set(CMAKE_C_COMPILER ${UA_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${UA_CROSS_TRIPLE}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${UA_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
find_program(UA_CROSS_QEMU_PROGRAM ${UA_CROSS_QEMU})
if(UA_CROSS_QEMU_PROGRAM)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${UA_CROSS_QEMU_PROGRAM} -L /usr/${UA_CROSS_TRIPLE})
endif()
