// The two acknowledgements of the start-up exchange of a remote start: the boot
// program's and the started server's. Each is sent with its terminating NUL and
// compared exactly; the client, the boot program and the server use these texts.
#pragma once

#define IPC_BOOT_ACK "IPC_BOOT_ACK"  // 12 characters
#define IPC_SERVER_ACK "SERVER_ACK"  // 10 characters
