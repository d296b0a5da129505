// How kestproc presents itself to the host.
#include "choice/run_driver.h"
#include "host/module_image.h"

ZYL_MODULE_IMAGE("kestproc", &ch_drv_run_step, "K1.0", "K1.00.00M0P121626", "KESTRAN")
