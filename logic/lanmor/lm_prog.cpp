// The report generator program.
#include "lanmor.h"
#include "textutil.h"

int main(int argc, char** argv, char**) {
  reparse_commandline(&argc, &argv);
  lanmor_run(argc, argv);
}
