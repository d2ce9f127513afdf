// Placeholder header of the test edge library; the test edge replaces it.
#pragma once
