// Names for the coprocessor-0 registers, Status/Config fields and cache operations that the
// assembly uses. Included from .S files only (preprocessed by the C preprocessor).
#pragma once

#define CP0_COUNT   $9, 0
#define CP0_COMPARE $11, 0
#define CP0_STATUS  $12, 0
#define CP0_CAUSE   $13, 0
#define CP0_CONFIG  $16, 0
#define CP0_WATCHLO $18, 0
#define CP0_WATCHHI $19, 0

#define ST0_IE  0x00000001
#define ST0_EXL 0x00000002
#define ST0_ERL 0x00000004
#define ST0_KSU 0x00000018
#define ST0_CU0 0x10000000

#define CONF_K0_MASK        0x00000007
#define CONF_CM_CACHABLE_WB 3          /* K0 = 3: cacheable, non-coherent, write-back */

#define CACHE_LINE_SIZE     32
#define Hit_Invalidate_I    0x10
#define Hit_Writeback_Inv_D 0x15
