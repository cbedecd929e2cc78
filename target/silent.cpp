// An image that runs and exits with status 0 without printing anything: the
// runner of the target tests must not take it for a passing run.

int target_main(void) { return 0; }
