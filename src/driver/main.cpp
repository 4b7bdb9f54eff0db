/*
 * Hands the arguments to the run and returns its exit status.
 */
#include "driver/pass_driver.h"

int main(int argc, char** argv) { return veltrix::run(argc, argv); }
