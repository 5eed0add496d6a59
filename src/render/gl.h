#pragma once
// The GL entry points, loaded by GLEW once the context exists.

#include <GL/glew.h>
