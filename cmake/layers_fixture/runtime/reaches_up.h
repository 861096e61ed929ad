#pragma once
// A lower layer that reaches up: the layer check must name this include.
#include "exchange/lower_layers_use_me.h"
