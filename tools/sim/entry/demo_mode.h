// "quarv-sim demo": the update as a person watches it on the head unit.
#pragma once

// argv holds the words after "demo". Exit status as the tool's.
int RunDemo(int argc, char** argv);
