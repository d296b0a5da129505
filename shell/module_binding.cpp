// How zorvproc presents itself to the host.
#include "host/module_image.h"
#include "shell/run_driver.h"

ZYL_MODULE_IMAGE("zorvproc", &drv_run_step, "Z1.0", "Z1.00.00M0P121626", "ZORVEL")
