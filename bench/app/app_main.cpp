// The application exactly as it starts, with the probe linked in.
#include "app.h"

int main(int argc, char **argv)
{
    return formulaclip::runApp(argc, argv);
}
