// zeph400: the desktop client.
#include "shell/shell_app.h"

int main(int argc, char** argv) { return zeph::shell::ShellApp().Run(argc, argv); }
