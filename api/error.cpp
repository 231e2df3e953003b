// Nothing but the error vocabulary of include/oskel/error.hpp lives here;
// each topic of the API has a file of its own beside this one.
#include "oskel/error.hpp"
