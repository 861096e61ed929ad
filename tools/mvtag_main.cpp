// mvtag: the operator's tool for a served kernel (see tools/mvtag.h).
#include <cstdio>

#include "tools/mvtag.h"

int main(int argc, char** argv) {
  return sb::mvtag_run(argc, argv, stdout, stderr);
}
