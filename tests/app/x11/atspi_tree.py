"""What the tests that look at windows over AT-SPI share: an application found on the accessibility
bus by its process id, and a walk over an accessible tree that steps over nodes gone meanwhile."""
import pyatspi


def application_of(pid):
    """The accessible application of process `pid`, or None while it is not on the bus."""
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        child = desktop.getChildAtIndex(i)
        try:
            if child is not None and child.get_process_id() == pid:
                return child
        except Exception:  # an application that left meanwhile
            continue
    return None


def walk(node):
    if node is None:
        return
    yield node
    try:
        count = node.childCount
    except Exception:
        return
    for i in range(count):
        try:
            child = node.getChildAtIndex(i)
        except Exception:
            continue
        yield from walk(child)
