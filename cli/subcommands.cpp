/*
 * Routes a command line to the subcommand its second argument names. isSubcommand has to be asked
 * first: runSubcommand needs at least two arguments and hands every word other than sweep and list
 * to plan.
 */
#include "subcommands.h"

namespace cli {

bool isSubcommand(const std::vector<std::string>& arguments)
{
    return arguments.size() >= 2 && (arguments[1] == "sweep" || arguments[1] == "list" || arguments[1] == "plan");
}

int runSubcommand(const std::vector<std::string>& arguments, const SubcommandContext& context, std::ostream& out,
                  std::ostream& err)
{
    if (arguments[1] == "sweep") {
        return runSweepCommand(arguments, context, out, err);
    }
    if (arguments[1] == "list") {
        return runListCommand(arguments, context, out, err);
    }
    return runPlanCommand(arguments, context, out, err);
}

}  // namespace cli
