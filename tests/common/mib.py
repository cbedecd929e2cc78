"""The board's managed objects as the Python tests name them: numeric OIDs
(no MIB files are loaded), in the table's order, under the board contract's
system group and enterprise node."""

import contract

SYS = contract.MIB_SYSTEM  # MIB-II system group
SYS_DESCR, SYS_OBJECT_ID, SYS_UPTIME, SYS_CONTACT, SYS_NAME, SYS_LOCATION, SYS_SERVICES = (
    f"{SYS}.{i}.0" for i in range(1, 8))
SYSTEM_ROWS = [SYS_DESCR, SYS_OBJECT_ID, SYS_UPTIME, SYS_CONTACT, SYS_NAME, SYS_LOCATION, SYS_SERVICES]

ENTERPRISE = contract.MIB_ENTERPRISE  # the board's own objects, under enterprise number 0
LED_STATUS = ENTERPRISE + ".1.0"
LED_CONTROL = ENTERPRISE + ".2.0"

# Every row of the object table, in walk order.
ROWS = SYSTEM_ROWS + [LED_STATUS, LED_CONTROL]
