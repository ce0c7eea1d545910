# Brings Talvoris printers to a settings profile through `talvoris-ctl apply --json`.
# Copyright 2026 Talvoris. All rights reserved (COPYING).

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: profile
short_description: Bring Talvoris receipt and passbook printers to a settings profile
version_added: "1.0.0"
description:
  - Runs C(talvoris-ctl apply PROFILE PRINTER... --json) (or C(apply PROFILE --model MODEL)) on the
    managed host, which writes to each printer only the items whose values differ from the
    profile, saves once and reads every written item back.
  - A second run against printers already at the profile changes nothing and writes nothing.
  - C(changed) is taken from the report of C(talvoris-ctl); in check mode the module passes
    C(--check), so the printers are read but nothing is written.
  - In diff mode each printer that changes (or would change) shows the items written, with the
    old and new values and their titles.
  - The command is run from an argument list, never through a shell.
  - A run in which every printer succeeded never fails the task. On a host whose print spooler
    does not answer, I(model) finds only the USB printers and C(talvoris-ctl) exits with 4 after
    bringing them to the profile; the task then succeeds with a warning that printers behind
    print queues may be missing.
author:
  - Talvoris Linux Team (@talvoris)
requirements:
  - C(talvoris-ctl) on the managed host (package talvoris-settings), with access to the printers
    (the user at the machine, group C(lp), or root).
options:
  profile:
    description:
      - Path of the profile file on the managed host, as written by C(talvoris-ctl backup).
      - Copy it there first (M(ansible.builtin.copy)) when it is kept beside the play.
    type: path
    required: true
  printers:
    description:
      - The printers to bring to the profile; each a print queue name, C(usb:NNN) or a C(usb://) URI.
      - Several printers are run side by side by C(talvoris-ctl) (see I(jobs)); one printer that
        fails never stops the others.
      - Exactly one of I(printers) and I(model) is required.
    type: list
    elements: str
  model:
    description:
      - Every printer of this model (for example C(RK-210)) instead of a list of printers.
    type: str
  force:
    description:
      - Apply a profile of another model (C(--force)). Without it such a profile is refused and
        nothing is sent.
    type: bool
    default: false
  jobs:
    description:
      - How many printers C(talvoris-ctl) runs side by side (C(--jobs)); its own default when not given.
    type: int
  timeout:
    description:
      - The longest one printer of a several-printer run may take, in seconds (C(--timeout));
        a printer that takes longer is stopped and counted as failed. C(talvoris-ctl)'s default
        when not given.
    type: int
  lang:
    description:
      - Language of the item and value titles and of the error texts (C(--lang)).
    type: str
    choices: [CN, CHT, EN, JP]
  max_failed_printers:
    description:
      - How many printers may be out of reach (not found, not answering, stopped after I(timeout),
        held by another run for all of its lock wait; exit codes 3, 4 and 10) before the task fails. The default C(0) fails the task when any
        printer fails.
      - Such printers within this number are reported as warnings and in I(failed_printers); the
        others are still brought to the profile and reported as usual.
      - A printer that refuses the profile (a bad profile file, a profile of another model, a value
        refused; exit codes 5 and 6) or fails unexpectedly always fails the task, as does a bad
        command line; those are faults of the play, not of a printer switched off.
    type: int
    default: 0
  ctl_path:
    description:
      - Path of the C(talvoris-ctl) program; by default it is searched for in C(PATH).
    type: path
attributes:
  check_mode:
    support: full
  diff_mode:
    support: full
notes:
  - C(talvoris-ctl) reaches the printers through the driver service of the user it runs as; run
    the task as the user at the machine, or as root.
seealso:
  - name: talvoris-ctl(1)
    description: The command line the module runs (C(man talvoris-ctl)).
    link: https://www.talvoris.com/
"""

EXAMPLES = r"""
- name: Put the branch profile on the host
  ansible.builtin.copy:
    src: profiles/branch-passbook.profile
    dest: /var/lib/talvoris/branch-passbook.profile
    mode: "0644"

- name: Bring the counter printers to the branch profile
  talvoris.printers.profile:
    profile: /var/lib/talvoris/branch-passbook.profile
    printers:
      - Counter-1
      - Counter-2
      - usb:003
    lang: EN

- name: Every RK-210 of the host, tolerating two printers that are switched off
  talvoris.printers.profile:
    profile: /var/lib/talvoris/branch-passbook.profile
    model: RK-210
    jobs: 8
    max_failed_printers: 2
  register: rollout

- name: Show which printers were left out
  ansible.builtin.debug:
    msg: "{{ item.printer }}: {{ item.error }}"
  loop: "{{ rollout.failed_printers }}"

- name: Use a talvoris-ctl outside PATH
  talvoris.printers.profile:
    profile: /var/lib/talvoris/branch-passbook.profile
    printers: [Counter-1]
    ctl_path: /opt/talvoris/bin/talvoris-ctl
"""

RETURN = r"""
changed:
  description: Whether any printer was changed (in check mode, would be changed), as C(talvoris-ctl) reports it.
  returned: always
  type: bool
check:
  description: Whether the run only checked (C(--check)) and wrote nothing.
  returned: when talvoris-ctl printed its report
  type: bool
printers:
  description:
    - One entry per printer, as C(talvoris-ctl apply --json) prints it.
    - C(items) lists the items written (in check mode, those that would be), each with its page,
      index, name, title, old and new value and their titles.
  returned: when talvoris-ctl printed its report
  type: list
  elements: dict
  sample:
    - printer: Counter-1
      changed: true
      exit: 0
      error: null
      items:
        - page: base
          index: 0
          name: PrintDensity
          title: Print density
          old: 1
          old_title: Normal
          new: 2
          new_title: Dark
summary:
  description: How many printers changed, were unchanged and failed.
  returned: when talvoris-ctl printed its report
  type: dict
  sample: {"changed": 1, "unchanged": 5, "failed": 0}
failed_printers:
  description: The printers that failed, each with the exit code of its run and the error text.
  returned: when talvoris-ctl printed its report
  type: list
  elements: dict
  sample:
    - printer: Counter-2
      exit: 4
      error: "the printer does not answer"
cmd:
  description: The command that was run, as an argument list.
  returned: always, once the command is known
  type: list
  elements: str
  sample: ["/usr/bin/talvoris-ctl", "apply", "/var/lib/talvoris/branch.profile", "Counter-1", "--json"]
rc:
  description: Exit code of C(talvoris-ctl) (0 success, 2 usage, 3 printer not found, 4 no answer,
    5 value refused, 6 bad profile or menu file, 7 some printers of a several-printer run failed,
    8 this user may not open the printer, 10 another run held a printer). 4 with no failed printer
    is the print spooler that did not answer (a warning).
  returned: always, once the command has run
  type: int
stderr:
  description: What C(talvoris-ctl) printed on standard error.
  returned: when the task fails
  type: str
"""

import json
import os

from ansible.module_utils.basic import AnsibleModule

# What talvoris-ctl's exit codes mean (its --help and man page).
EXIT_MEANINGS = {
    1: "unexpected error",
    2: "bad command line",
    3: "printer or item not found",
    4: "the printer or the print spooler does not answer",
    5: "value refused",
    6: "bad profile or menu file",
    7: "some printers failed",
    8: "this user may not open the printer",
    10: "another run holds the printer",
}


MODULE_OPTIONS = dict(
    profile=dict(type="path", required=True),
    printers=dict(type="list", elements="str"),
    model=dict(type="str"),
    force=dict(type="bool", default=False),
    jobs=dict(type="int"),
    timeout=dict(type="int"),
    lang=dict(type="str", choices=["CN", "CHT", "EN", "JP"]),
    max_failed_printers=dict(type="int", default=0),
    ctl_path=dict(type="path"),
)


# talvoris-ctl's exit code when its report has no failed printer but the print spooler did not
# answer: the printers of --model were then listed without the print queues.
SPOOLER_NOT_ANSWERING_EXIT = 4

# The printer could not be reached (not found; does not answer, or stopped after --timeout;
# held by another run):
# what max_failed_printers lets pass. Any other failure is the play's to mend.
OUT_OF_REACH_EXITS = (3, 4, 10)


def ctl_arguments(ctl, params, check_mode):
    """The argument list of the talvoris-ctl run (never a shell string)."""
    args = [ctl, "apply"]
    if params.get("model"):
        args += ["--model", params["model"]]
    args.append("--json")
    if check_mode:
        args.append("--check")
    if params.get("force"):
        args.append("--force")
    if params.get("jobs") is not None:
        args += ["--jobs", str(params["jobs"])]
    if params.get("timeout") is not None:
        args += ["--timeout", str(params["timeout"])]
    if params.get("lang"):
        args += ["--lang", params["lang"]]
    # After "--" the profile and the printers are never read as options ("-Counter-1").
    args += ["--", os.path.abspath(params["profile"])]
    if not params.get("model"):
        args += list(params["printers"])
    return args


def parameter_problem(params):
    """Why the parameters cannot be run, or None."""
    if params.get("printers") is not None:
        if not params["printers"]:
            return "printers is empty: name at least one printer, or use model"
        for name in params["printers"]:
            if not name or not name.strip():
                return "printers holds an empty printer name"
    if params.get("model") is not None and (not params["model"].strip() or params["model"].startswith("-")):
        return "model %r is not a model name" % params["model"]
    if params.get("jobs") is not None and not 1 <= params["jobs"] <= 256:
        return "jobs takes a number from 1 to 256"
    if params.get("timeout") is not None and not 1 <= params["timeout"] <= 86400:
        return "timeout takes a number of seconds from 1 to 86400"
    if params.get("max_failed_printers", 0) < 0:
        return "max_failed_printers must not be negative"
    return None


def _one_line(text):
    """A menu's title on one line of the diff: tabs and line breaks become blanks."""
    if text is None:
        return None
    return "".join(" " if ord(c) < 0x20 or c == "\x7f" else c for c in str(text)).strip()


def _value_text(value, title):
    if value is None:
        return "-"
    title = _one_line(title)
    return "%s (%s)" % (title, value) if title not in (None, "") else str(value)


def item_line(item, side):
    """One line of a diff: the item and its value before ("old") or after ("new")."""
    name = _one_line(item.get("name")) or "%s/%s" % (item.get("page"), item.get("index"))
    title = _one_line(item.get("title"))
    label = "%s [%s]" % (name, title) if title and title != name else name
    return "%s: %s\n" % (label, _value_text(item.get(side), item.get(side + "_title")))


def printer_diffs(printers):
    """Ansible diffs, one per printer with items written (or to be written)."""
    diffs = []
    for entry in printers:
        items = entry.get("items") or []
        if not items:
            continue
        name = str(entry.get("printer"))
        diffs.append({
            "before_header": name,
            "after_header": name,
            "before": "".join(item_line(i, "old") for i in items),
            "after": "".join(item_line(i, "new") for i in items),
        })
    return diffs


def _last_line(text):
    lines = [line.strip() for line in (text or "").splitlines() if line.strip()]
    return lines[-1] if lines else ""


def _report(stdout):
    """The apply report printed by talvoris-ctl, or None when stdout holds none."""
    try:
        doc = json.loads(stdout)
    except ValueError:
        return None
    if not isinstance(doc, dict) or not isinstance(doc.get("printers"), list):
        return None
    if not all(isinstance(p, dict) for p in doc["printers"]):
        return None
    return doc


def interpret(rc, stdout, stderr, max_failed, want_diff):
    """What the task reports for one talvoris-ctl run: (result, error message or None, warnings)."""
    result = {"rc": rc, "changed": False}
    doc = _report(stdout) if stdout and stdout.strip() else None
    if doc is None:
        if rc == 0:
            return result, "talvoris-ctl printed no apply report (is it too old for 'apply --json'?)", []
        why = _last_line(stderr) or EXIT_MEANINGS.get(rc, "failed")
        return result, "talvoris-ctl exited with %d: %s" % (rc, why), []

    printers = doc["printers"]
    failed = [{"printer": p.get("printer"), "exit": p.get("exit"),
               "error": p.get("error") or EXIT_MEANINGS.get(p.get("exit"), "failed")}
              for p in printers if p.get("exit") not in (0, None) or p.get("error")]
    result.update({
        "changed": bool(doc.get("changed")),
        "check": bool(doc.get("check")),
        "printers": printers,
        "summary": doc.get("summary", {}),
        "failed_printers": failed,
    })
    if want_diff:
        result["diff"] = printer_diffs(printers)

    if rc == SPOOLER_NOT_ANSWERING_EXIT and printers and not failed:
        # Every printer listed was brought to the profile; only the list may be short (the USB
        # printers alone, on a host whose print spooler did not answer): a warning, not a failure.
        why = _last_line(stderr) or EXIT_MEANINGS[rc]
        if why.startswith("talvoris-ctl: "):
            why = why[len("talvoris-ctl: "):]
        return result, None, ["every printer of the run succeeded, but talvoris-ctl exited with %d (%s): printers "
                              "behind print queues may be missing from the run" % (rc, why)]
    if rc != 0 and not failed:
        # The run failed, but not because of one printer: never report it as a success.
        why = _last_line(stderr) or EXIT_MEANINGS.get(rc, "failed")
        return result, "talvoris-ctl exited with %d: %s" % (rc, why), []
    texts = ["%s (exit %s): %s" % (f["printer"], f["exit"], f["error"]) for f in failed]
    if len(failed) > max_failed or any(f["exit"] not in OUT_OF_REACH_EXITS for f in failed):
        return result, "%d of %d printers failed: %s" % (len(failed), len(printers), "; ".join(texts)), []
    return result, None, ["printer %s" % t for t in texts]


def main():
    module = AnsibleModule(
        argument_spec=MODULE_OPTIONS,
        required_one_of=[("printers", "model")],
        mutually_exclusive=[("printers", "model")],
        supports_check_mode=True,
    )
    params = module.params
    problem = parameter_problem(params)
    if problem:
        module.fail_json(msg=problem)

    if params["ctl_path"]:
        ctl = params["ctl_path"]
        if not (os.path.isfile(ctl) and os.access(ctl, os.X_OK)):
            module.fail_json(msg="talvoris-ctl is not an executable file at %s" % ctl)
    else:
        ctl = module.get_bin_path("talvoris-ctl", required=True)

    args = ctl_arguments(ctl, params, module.check_mode)
    rc, stdout, stderr = module.run_command(args, check_rc=False)
    result, error, warnings = interpret(rc, stdout, stderr, params["max_failed_printers"], module._diff)
    result["cmd"] = args
    for text in warnings:
        module.warn(text)
    if error:
        module.fail_json(msg=error, stderr=stderr, **result)
    # Ansible takes a result with a non-zero rc for a failure unless it says otherwise (exit 7
    # with the failed printers allowed).
    module.exit_json(failed=False, **result)


if __name__ == "__main__":
    main()
