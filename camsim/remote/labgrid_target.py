#!/usr/bin/python3
"""A camera named by a labgrid environment, read with labgrid's own classes
for the remote launcher (Debian's python3-labgrid, on Debian's python3):

    camsim/remote/labgrid_target.py ENV.yaml show   address, port, username,
                                                    keyfile and power, "NAME VALUE"
                                                    a line (keyfile empty for none,
                                                    power 1 with a power driver)
    camsim/remote/labgrid_target.py ENV.yaml on|off the target's power driver

The target is `main`. Only the NetworkService and the SSHDriver's keyfile
are taken from labgrid for SSH: the session runs through the system's own
OpenSSH client with strict host key checks (camsim/remote/README.md).
Status 2 and one line for an environment it cannot use, 3 for `on`/`off`
without a power driver.
"""

import sys

TARGET = "main"
NO_POWER = 3
USAGE = "usage: camsim/remote/labgrid_target.py ENV.yaml show|on|off"


class Refused(Exception):
    pass


def target_of(path):
    try:
        from labgrid import Environment
    except ImportError:
        raise Refused("labgrid is not installed (apt-get install python3-labgrid)")
    try:
        environment = Environment(config_file=path)
    except Exception as error:  # labgrid raises its own and yaml's errors here
        raise Refused(f"cannot read the labgrid environment {path}: {error}")
    target = environment.get_target(TARGET)
    if target is None:
        raise Refused(f"the labgrid environment {path} has no target '{TARGET}'")
    return environment, target


def found(target, kind, driver):
    from labgrid.exceptions import NoDriverFoundError, NoResourceFoundError
    try:
        return target.get_driver(kind, activate=False) if driver else target.get_resource(kind, wait_avail=False)
    except (NoDriverFoundError, NoResourceFoundError):
        return None


def show(environment, target):
    service = found(target, "NetworkService", driver=False)
    if service is None:
        raise Refused(f"target '{TARGET}' has no NetworkService")
    ssh = found(target, "SSHDriver", driver=True)
    keyfile = environment.config.resolve_path(ssh.keyfile) if ssh is not None and ssh.keyfile else ""
    power = found(target, "PowerProtocol", driver=True) is not None
    # What the lab says its targets have, as labgrid's own test plugin reads it.
    features = " ".join(sorted(environment.get_features() | environment.get_target_features()))
    for name, value in (("address", service.address), ("port", service.port), ("username", service.username),
                        ("keyfile", keyfile), ("power", int(power)), ("features", features)):
        print(name, value)
    return 0


def switch(target, action):
    if found(target, "PowerProtocol", driver=True) is None:
        print(f"camsim remote: target '{TARGET}' has no power driver", file=sys.stderr)
        return NO_POWER
    driver = target.get_driver("PowerProtocol")
    driver.on() if action == "on" else driver.off()
    return 0


def main(argv):
    if len(argv) != 3 or argv[2] not in ("show", "on", "off"):
        print(USAGE, file=sys.stderr)
        return 2
    try:
        environment, target = target_of(argv[1])
        return show(environment, target) if argv[2] == "show" else switch(target, argv[2])
    except Refused as refused:
        print(f"camsim remote: {refused}", file=sys.stderr)
        return 2
    except Exception as error:  # a power command that failed, as labgrid reports it
        print(f"camsim remote: labgrid: {type(error).__name__}: {error}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
