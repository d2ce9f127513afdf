// The answer records of the edge's sign-in control calls (decoding arrives with sign-in).
#include "tunnelproto/cli_answers.hpp"
