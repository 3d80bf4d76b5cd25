// The application exactly as it starts, with the probe linked in.
#include "ui/widgets/app/app.h"

int main(int argc, char **argv)
{
    return formulaclip::runApp(argc, argv);
}
