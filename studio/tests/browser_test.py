#!/usr/bin/python3
"""A new person in a real browser: the owner, added on the command line, logs in on the studio's
page, makes a book with one unit and two words, publishes it, and the published catalogue lists
it with both words. Debian's chromium and chromedriver, driven by python3-selenium.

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

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support import expected_conditions as ready
from selenium.webdriver.support.ui import WebDriverWait

# How long one step may take before the test fails instead of hanging.
STEP_SECONDS = 30
WORDS = [("ŋ̀kàvú", "dog"), ("ɓìpɔ̃́", "mouse")]


def start_studio(studio, data):
    subprocess.run([studio, "--data", data, "add-person", "teacher", "--role", "owner"],
                   input="owner-pass-1\n", text=True, check=True, capture_output=True)
    server = subprocess.Popen([studio, "--data", data, "--port", "0"], stdout=subprocess.PIPE, text=True)
    first = server.stdout.readline().strip()
    if not first.startswith("listening on http://127.0.0.1:"):
        server.kill()
        sys.exit("studio did not start: " + first)
    return server, first[len("listening on "):]


def browser(profile):
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for flag in ["--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--window-size=1000,1100",
                 "--user-data-dir=" + profile]:
        options.add_argument(flag)
    if os.geteuid() == 0:  # chromium's sandbox refuses to run as root
        options.add_argument("--no-sandbox")
    return webdriver.Chrome(service=Service(executable_path="/usr/bin/chromedriver"), options=options)


def type_into(driver, css, text):
    field = WebDriverWait(driver, STEP_SECONDS).until(ready.element_to_be_clickable((By.CSS_SELECTOR, css)))
    field.clear()
    field.send_keys(text)


def wait_status(driver, text):
    WebDriverWait(driver, STEP_SECONDS).until(ready.text_to_be_present_in_element((By.ID, "status"), text))


def add_pictures(driver, folder, shots):
    """Each word's picture and the unit's page through the page's file choosers; the words' stars
    and reasons come back from the studio's rating."""
    for i, name in enumerate(["dog.png", "mouse.png"]):
        driver.find_elements(By.CSS_SELECTOR, ".word .upload input[type=file]")[i].send_keys(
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


def make_book(driver, url, shots, pictures=None):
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
            driver = browser(os.path.join(work, "profile"))
            make_book(driver, url, args.screenshots, args.pictures)
            with urllib.request.urlopen(url + "/KavuniMediaPlayer/api.php") as r:
                catalogue = json.load(r)
            books = [b for b in catalogue["books"] if b["name"] == "Tàmú kàvùní"]
            assert len(books) == 1, catalogue
            with urllib.request.urlopen(url + "/KavuniMediaPlayer/api.php?book=" + books[0]["id"]) as r:
                details = json.load(r)
            assert [(w["kv"], w["en"]) for w in details["words"]] == WORDS, details
            assert [u["kv_name"] for u in details["units"]] == ["Tamu"], details
        finally:
            if driver:
                driver.quit()
            server.terminate()
            server.wait(timeout=STEP_SECONDS)
    print("studio browser ok")


if __name__ == "__main__":
    main()
