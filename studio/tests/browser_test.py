#!/usr/bin/python3
"""A new person in a real browser: the owner, added on the command line, logs in on the studio's
page, makes a book with one unit and two words, records both words (Chromium's fake microphone
plays a spoken word from a WAV file), publishes it, and the published catalogue lists it with
both words, each sounding as recorded. Debian's chromium and chromedriver, driven by
python3-selenium; the word is spoken by espeak-ng and framed in silence by sox.

    browser_test.py KAVUNI_STUDIO [--pictures DIR] [--screenshots DIR]

With --pictures (a folder with the sample's pictures/dog.png, pictures/mouse.png and
pages/page_1.png) both words get their pictures and the unit its page, uploaded through the
page's file choosers, and the test waits for the words' stars.

With --screenshots the login page, the book page and the list of books are saved there as PNG
files."""
import argparse
import json
import os
import subprocess
import sys
import tempfile
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.common.exceptions import TimeoutException
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support import expected_conditions as ready
from selenium.webdriver.support.ui import WebDriverWait

# How long one step may take before the test fails instead of hanging.
STEP_SECONDS = 30
WORDS = [("ŋ̀kàvú", "dog"), ("ɓìpɔ̃́", "mouse")]


def start_studio(studio, data):
    subprocess.run([studio, "--data", data, "add-person", "teacher", "--role", "owner"],
                   input="owner-pass-1\n", text=True, check=True, capture_output=True)
    subprocess.run([studio, "--data", data, "add-person", "kojo", "--role", "recorder"],
                   input="recorder-pass-1\n", text=True, check=True, capture_output=True)
    server = subprocess.Popen([studio, "--data", data, "--port", "0"], stdout=subprocess.PIPE, text=True)
    first = server.stdout.readline().strip()
    if not first.startswith("listening on http://127.0.0.1:"):
        server.kill()
        sys.exit("studio did not start: " + first)
    return server, first[len("listening on "):]


def spoken_word(work):
    """A word with silence around it, as a microphone would hear it: 0.6 s, the word, 1.5 s."""
    said, quiet, voice = (os.path.join(work, n) for n in ("said.wav", "quiet.wav", "voice.wav"))
    subprocess.run(["espeak-ng", "-w", said, "kavu"], check=True)
    subprocess.run(["sox", "-n", "-r", "22050", "-c", "1", quiet, "trim", "0", "0.6"], check=True)
    subprocess.run(["sox", quiet, said, quiet, quiet, "-r", "48000", "-b", "16", "-t", "wavpcm", voice],
                   check=True)
    return voice


def silence(work):
    quiet = os.path.join(work, "silence.wav")
    subprocess.run(["sox", "-n", "-r", "16000", "-b", "16", "-c", "1", "-t", "wavpcm", quiet, "trim", "0", "1"], check=True)
    return quiet


def browser(profile, voice):
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for flag in ["--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--window-size=1000,1100",
                 "--user-data-dir=" + profile, "--use-fake-ui-for-media-stream",
                 "--use-fake-device-for-media-stream", "--use-file-for-fake-audio-capture=" + voice,
                 "--autoplay-policy=no-user-gesture-required"]:
        options.add_argument(flag)
    if os.geteuid() == 0:  # chromium's sandbox refuses to run as root
        options.add_argument("--no-sandbox")
    return webdriver.Chrome(service=Service(executable_path="/usr/bin/chromedriver"), options=options)


def type_into(driver, css, text):
    field = WebDriverWait(driver, STEP_SECONDS).until(ready.element_to_be_clickable((By.CSS_SELECTOR, css)))
    field.clear()
    field.send_keys(text)


def tap(driver, element):
    """A click as a person makes it: on the element scrolled to the middle of the window, clear of
    the status line at the bottom."""
    driver.execute_script("arguments[0].scrollIntoView({block: 'center'})", element)
    element.click()


def wait_status(driver, text):
    WebDriverWait(driver, STEP_SECONDS).until(ready.text_to_be_present_in_element((By.ID, "status"), text))


def add_pictures(driver, folder, shots):
    """Each word's picture and the unit's page through the page's file choosers; the words' stars
    and reasons come back from the studio's rating."""
    for i, name in enumerate(["dog.png", "mouse.png"]):
        driver.find_elements(By.CSS_SELECTOR, ".word .picture .upload input[type=file]")[i].send_keys(
            os.path.join(os.path.abspath(folder), "pictures", name))
        WebDriverWait(driver, STEP_SECONDS).until(
            lambda d: len(d.find_elements(By.CSS_SELECTOR, ".word img.thumb")) == i + 1)
    driver.find_element(By.CSS_SELECTOR, ".pages .upload input[type=file]").send_keys(
        os.path.join(os.path.abspath(folder), "pages", "page_1.png"))
    WebDriverWait(driver, STEP_SECONDS).until(
        lambda d: len(d.find_elements(By.CSS_SELECTOR, ".page img.thumb")) == 1)
    # Rating takes seconds here, and many times that under a sanitizer.
    WebDriverWait(driver, 10 * STEP_SECONDS).until(
        lambda d: all("of 5 stars" in r.text for r in d.find_elements(By.CSS_SELECTOR, ".word .rating")))
    if shots:
        WebDriverWait(driver, 10 * STEP_SECONDS).until(
            ready.text_to_be_present_in_element((By.CSS_SELECTOR, ".page .rating"), "of 5 stars"))
        driver.execute_script("document.querySelector('.unit .pages').scrollIntoView()")
        driver.save_screenshot(os.path.join(shots, "studio-pictures.png"))


def make_book(driver, url, shots, quiet, pictures=None):
    driver.get(url + "/studio/")
    WebDriverWait(driver, STEP_SECONDS).until(ready.url_contains("/studio/login"))
    if shots:
        driver.save_screenshot(os.path.join(shots, "studio-login.png"))
    type_into(driver, "input[name=user]", "teacher")
    type_into(driver, "input[name=password]", "owner-pass-1")
    driver.find_element(By.ID, "login").click()
    WebDriverWait(driver, STEP_SECONDS).until(ready.text_to_be_present_in_element((By.ID, "who"), "teacher (owner)"))
    type_into(driver, "#new-book-title", "Tàmú kàvùní")
    type_into(driver, "#new-book-title-en", "Animals")
    type_into(driver, "#new-book-language", "Kavuni")
    driver.find_element(By.ID, "create-book").click()
    WebDriverWait(driver, STEP_SECONDS).until(ready.visibility_of_element_located((By.ID, "book-view")))
    type_into(driver, "#new-unit-title", "Tamu")
    type_into(driver, "#new-unit-title-en", "Animals at home")
    driver.find_element(By.ID, "add-unit").click()
    wait_status(driver, "Added the unit.")
    for kv, en in WORDS:
        type_into(driver, ".unit .new-word input[name=kv]", kv)
        type_into(driver, ".unit .new-word input[name=en]", en)
        driver.find_element(By.CSS_SELECTOR, ".unit .new-word button").click()
        wait_status(driver, "Added the word \"" + kv + "\".")
    WebDriverWait(driver, STEP_SECONDS).until(lambda d: len(d.find_elements(By.CSS_SELECTOR, ".word")) == 2)
    # A delete is taken back with Undo, the word in its place again.
    driver.find_elements(By.CSS_SELECTOR, '.word [data-act="delete"]')[1].click()
    wait_status(driver, "Deleted the word")
    WebDriverWait(driver, STEP_SECONDS).until(lambda d: len(d.find_elements(By.CSS_SELECTOR, ".word")) == 1)
    driver.find_element(By.ID, "undo").click()
    wait_status(driver, "Brought back the word")
    WebDriverWait(driver, STEP_SECONDS).until(lambda d: len(d.find_elements(By.CSS_SELECTOR, ".word")) == 2)
    if pictures:
        add_pictures(driver, pictures, shots)
    record_words(driver, shots, quiet)
    driver.find_element(By.ID, "publish").click()
    wait_status(driver, "Published book")
    if pictures:
        assert "cannot download" not in driver.find_element(By.ID, "status").text
    driver.find_element(By.CSS_SELECTOR, "#publish-log-box summary").click()
    WebDriverWait(driver, STEP_SECONDS).until(
        ready.text_to_be_present_in_element((By.ID, "publish-log"), "teacher: Published book"))
    if shots:
        driver.execute_script("window.scrollTo(0, 0)")
        driver.save_screenshot(os.path.join(shots, "studio-book.png"))
    # Home: the book is listed, and an owner sees the people.
    driver.find_element(By.ID, "home").click()
    WebDriverWait(driver, STEP_SECONDS).until(ready.text_to_be_present_in_element((By.ID, "books"), "Tàmú kàvùní (Animals)"))
    WebDriverWait(driver, STEP_SECONDS).until(ready.text_to_be_present_in_element((By.ID, "people"), "teacher (owner)"))
    if shots:
        driver.save_screenshot(os.path.join(shots, "studio-books.png"))
    recorders_page(driver, shots)


def recorders_page(driver, shots):
    """A recorder, on a phone's width, sees the book as its "to record" list and nothing to edit."""
    driver.set_window_size(360, 800)
    driver.find_element(By.ID, "logout").click()
    WebDriverWait(driver, STEP_SECONDS).until(ready.url_contains("/studio/login"))
    type_into(driver, "input[name=user]", "kojo")
    type_into(driver, "input[name=password]", "recorder-pass-1")
    driver.find_element(By.ID, "login").click()
    WebDriverWait(driver, STEP_SECONDS).until(ready.text_to_be_present_in_element((By.ID, "who"), "kojo (recorder)"))
    WebDriverWait(driver, STEP_SECONDS).until(ready.element_to_be_clickable((By.LINK_TEXT, "Tàmú kàvùní (Animals)"))).click()
    WebDriverWait(driver, STEP_SECONDS).until(ready.visibility_of_element_located((By.ID, "to-record-done")))
    assert driver.find_element(By.ID, "speaker").is_displayed()
    for hidden in ["units", "new-unit", "publish", "publish-log-box"]:
        assert not driver.find_element(By.ID, hidden).is_displayed(), hidden
    # Another voice for a word already recorded: every word is offered when asked.
    driver.find_element(By.ID, "record-all").click()
    WebDriverWait(driver, STEP_SECONDS).until(lambda d: len(d.find_elements(By.CSS_SELECTOR, "#to-record > li")) == 2)
    assert driver.find_element(By.CSS_SELECTOR, "#to-record .word-name").text == WORDS[0][0] + " (dog): 1 voice"
    # The takes are the owner's: a recorder hears them and changes none.
    assert driver.find_elements(By.CSS_SELECTOR, "#to-record .take audio")
    assert not driver.find_elements(By.CSS_SELECTOR, "#to-record .take button")
    if shots:
        driver.execute_script("document.getElementById('record-all').scrollIntoView()")
        driver.save_screenshot(os.path.join(shots, "studio-recorder.png"))


def record_words(driver, shots, quiet):
    """Each word of the "to record" list recorded, heard back and kept, with the speaker's name,
    consent and licence; the list is empty after."""
    type_into(driver, "#speaker", "Ama Tòkú")
    driver.find_element(By.ID, "consent").click()
    driver.find_element(By.CSS_SELECTOR, '#licence option[value="CC BY 4.0"]').click()
    for i, (kv, _) in enumerate(WORDS):
        WebDriverWait(driver, STEP_SECONDS).until(
            ready.text_to_be_present_in_element((By.CSS_SELECTOR, "#to-record > li:first-child .word-name"), kv))
        record = driver.find_element(By.CSS_SELECTOR, "#to-record > li:first-child .record")
        keep_css = "#to-record > li:first-child .review .keep"
        if i == 0:
            tap(driver, record)
        else:  # by keyboard alone: the focus goes to Keep once the take is back
            record.send_keys(Keys.ENTER)
            WebDriverWait(driver, STEP_SECONDS).until(
                lambda d: d.switch_to.active_element.get_attribute("class") == "keep")
        try:
            keep = WebDriverWait(driver, STEP_SECONDS).until(ready.element_to_be_clickable((By.CSS_SELECTOR, keep_css)))
        except TimeoutException:
            raise AssertionError("no take of " + kv + " to keep; the word says: " + driver.find_element(
                By.CSS_SELECTOR, "#to-record > li:first-child").text + "; the status: " +
                driver.find_element(By.ID, "status").text)
        message = driver.find_element(By.CSS_SELECTOR, "#to-record > li:first-child .take-message").text
        assert message.startswith("Listen to the take"), message
        if shots and kv == WORDS[0][0]:
            driver.save_screenshot(os.path.join(shots, "studio-record.png"))
        if i == 0:
            tap(driver, keep)
        else:
            driver.switch_to.active_element.send_keys(Keys.ENTER)
        wait_status(driver, "Kept the take of \"" + kv + "\".")
    WebDriverWait(driver, STEP_SECONDS).until(ready.visibility_of_element_located((By.ID, "to-record-done")))
    refusals(driver, quiet)
    WebDriverWait(driver, STEP_SECONDS).until(lambda d: len(d.find_elements(By.CSS_SELECTOR, ".word .take.main")) == 2)
    takes = driver.find_element(By.CSS_SELECTOR, ".word .take.main").text
    assert "Ama Tòkú (main voice), agreed on" in takes and "CC BY 4.0" in takes, takes
    if shots:
        driver.execute_script("document.querySelector('.units-heading').scrollIntoView()")
        driver.save_screenshot(os.path.join(shots, "studio-takes.png"))
    # A take deleted and brought back with Undo.
    tap(driver, driver.find_element(By.CSS_SELECTOR, ".word .take .danger"))
    wait_status(driver, "Deleted Ama Tòkú's take of \"" + WORDS[0][0] + "\".")
    WebDriverWait(driver, STEP_SECONDS).until(lambda d: len(d.find_elements(By.CSS_SELECTOR, ".word .take.main")) == 1)
    driver.find_element(By.ID, "undo").click()
    wait_status(driver, "Brought back Ama Tòkú's take")
    WebDriverWait(driver, STEP_SECONDS).until(lambda d: len(d.find_elements(By.CSS_SELECTOR, ".word .take.main")) == 2)


def refusals(driver, quiet):
    """A take with no speech in it (uploaded), and a microphone the browser refuses, each get a
    plain message beside the word."""
    first = ".word:first-of-type .recorder "
    driver.find_element(By.CSS_SELECTOR, first + ".upload input").send_keys(quiet)
    WebDriverWait(driver, STEP_SECONDS).until(
        ready.text_to_be_present_in_element((By.CSS_SELECTOR, first + ".take-message"), "No speech was heard in this take"))
    driver.execute_script("navigator.mediaDevices.getUserMedia = () => Promise.reject(new DOMException('denied', 'NotAllowedError'))")
    tap(driver, driver.find_element(By.CSS_SELECTOR, first + ".record"))
    WebDriverWait(driver, STEP_SECONDS).until(ready.text_to_be_present_in_element(
        (By.CSS_SELECTOR, first + ".take-message"), "The browser did not let the studio use the microphone"))


def sounds_as_recorded(details, voice, work):
    for w in details["words"]:
        mp3 = os.path.join(work, "word-" + w["id"] + ".mp3")
        with urllib.request.urlopen(w["sound"]) as r, open(mp3, "wb") as out:
            out.write(r.read())
        same = subprocess.run([sys.executable, os.path.join(HERE, "same_sound.py"), voice, mp3],
                              capture_output=True, text=True)
        assert same.returncode == 0, w["kv"] + ": " + same.stdout + same.stderr
        print(w["kv"], same.stdout.strip())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("studio")
    parser.add_argument("--screenshots")
    parser.add_argument("--pictures")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as work:
        server, url = start_studio(args.studio, os.path.join(work, "data"))
        driver = None
        try:
            voice = spoken_word(work)
            driver = browser(os.path.join(work, "profile"), voice)
            make_book(driver, url, args.screenshots, silence(work), args.pictures)
            with urllib.request.urlopen(url + "/KavuniMediaPlayer/api.php") as r:
                catalogue = json.load(r)
            books = [b for b in catalogue["books"] if b["name"] == "Tàmú kàvùní"]
            assert len(books) == 1, catalogue
            with urllib.request.urlopen(url + "/KavuniMediaPlayer/api.php?book=" + books[0]["id"]) as r:
                details = json.load(r)
            assert [(w["kv"], w["en"]) for w in details["words"]] == WORDS, details
            assert [u["kv_name"] for u in details["units"]] == ["Tamu"], details
            sounds_as_recorded(details, voice, work)
        finally:
            if driver:
                driver.quit()
            server.terminate()
            server.wait(timeout=STEP_SECONDS)
    print("studio browser ok")


if __name__ == "__main__":
    main()
