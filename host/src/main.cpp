#include "app/run.h"

// No command-line argument is read: a login item's "--minimized" changes nothing.
int main() { larkspire::run(); }
