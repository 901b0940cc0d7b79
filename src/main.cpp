// vantor: command-line client of an upload server.
#include "cmd/root.h"

int main(int argc, char** argv) { return vantor::cmd::Execute(argc, argv); }
