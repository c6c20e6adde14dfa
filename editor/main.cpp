#include "editor/t7p_uid_editor.h"

int main(int argc, char **argv) { return T7P_UID_Editor::start(argc, argv); }
