# Cross toolchain for the loader: MIPS32r2, big-endian, o32, non-PIC, bare metal.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR mips)
set(CROSS_PREFIX mips-linux-gnu- CACHE STRING "Prefix of the MIPS cross tools")
set(CMAKE_C_COMPILER ${CROSS_PREFIX}gcc)
set(CMAKE_CXX_COMPILER ${CROSS_PREFIX}g++)
set(CMAKE_ASM_COMPILER ${CROSS_PREFIX}gcc)
set(CMAKE_AR ${CROSS_PREFIX}ar CACHE FILEPATH "")
set(CMAKE_OBJCOPY ${CROSS_PREFIX}objcopy CACHE FILEPATH "")
set(CMAKE_OBJDUMP ${CROSS_PREFIX}objdump CACHE FILEPATH "")
set(CMAKE_LINKER ${CROSS_PREFIX}ld CACHE FILEPATH "")
# Nothing can run on the host; don't let CMake try to link test programs.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
