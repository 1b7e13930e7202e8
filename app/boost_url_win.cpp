// Boost.URL in its header-only form: the cross build has no compiled Boost
// libraries, so its sources are compiled here, once for the whole program.
#include <boost/url/src.hpp>
