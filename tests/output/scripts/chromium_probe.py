"""Runs a script in a page laid out by headless Chromium and reads back what it found.

The script ends by calling probe_result(value); run_probe returns that value, or None when the
script did not run."""
import html
import json
import os
import re
import shutil
import subprocess

RESULT = """
function probe_result(value) {
  const pre = document.createElement('pre');
  pre.id = 'probe';
  pre.textContent = JSON.stringify(value);
  document.body.appendChild(pre);
}
"""


def chromium(profile, *args):
    exe = shutil.which("chromium") or shutil.which("chromium-browser")
    return subprocess.run([exe, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                           f"--user-data-dir={profile}", *args], capture_output=True, text=True, timeout=120)


def run_probe(page, script, tmp):
    """The page's HTML with `script` (JavaScript) run at the end of its body, in folder tmp."""
    probe = os.path.join(tmp, "probe.html")
    with open(probe, "w", encoding="utf-8") as f:
        f.write(page.replace("</body>", "<script>" + RESULT + script + "</script></body>"))
    dom = chromium(os.path.join(tmp, "profile"), "--dump-dom", "file://" + probe).stdout
    found = re.search(r'<pre id="probe">(.*?)</pre>', dom, re.S)
    return json.loads(html.unescape(found.group(1))) if found else None
