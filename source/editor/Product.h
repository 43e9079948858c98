#pragma once

// Names the editor shows or files under, from the product table (contract/product.json).
#include "Contract.h"
