// Tavrin's own icon, drawn in code so the program needs no image files.
#pragma once

#include <wx/icon.h>

wxIcon TavrinIcon();
