// The program's version as `git describe` gave it when it was built.
#pragma once

const char* labVersion();
