"""The line recogniser: a convolutional CTC model over a grey line 32 pixels high.

Input [N, 1, 32, W]: the page scaled to height 32, values in [0, 1] (white 1). Output [N, T, 96] with
T = 2 * floor(W / 4): per step the probabilities (softmax) or log-probabilities of the blank (class 0) and of the
95 printable ASCII characters 0x20..0x7E (classes 1..95).

The convolutions run at a quarter of the input's columns; the last layer gives two steps for each of those
columns, so that a step covers two input columns. Narrow glyphs of small proportional fonts ("ll", "Ill", "...")
scale to four or five input columns a glyph, and CTC needs a blank step between two equal letters.
"""

import torch
import torch.nn as nn

NUM_CLASSES = 96


def _cbr(i, o, k=3, p=1):
    return [nn.Conv2d(i, o, k, padding=p, bias=False), nn.BatchNorm2d(o), nn.ReLU(inplace=True)]


class _Context(nn.Module):
    def __init__(self, c, dilation):
        super().__init__()
        self.conv = nn.Conv1d(c, c, 3, padding=dilation, dilation=dilation, bias=False)
        self.bn = nn.BatchNorm1d(c)

    def forward(self, x):
        return x + torch.relu(self.bn(self.conv(x)))


class LineRecogniser(nn.Module):
    def __init__(self, softmax_output=False):
        super().__init__()
        self.softmax_output = softmax_output
        self.body = nn.Sequential(
            *_cbr(1, 16), nn.MaxPool2d(2),  # 16 x W/2
            *_cbr(16, 32), nn.MaxPool2d(2),  # 8 x W/4
            *_cbr(32, 64), nn.MaxPool2d((2, 1)),  # 4 x W/4
            *_cbr(64, 128), nn.MaxPool2d((2, 1)),  # 2 x W/4
            *_cbr(128, 192),
            nn.Conv2d(192, 192, (2, 3), padding=(0, 1), bias=False), nn.BatchNorm2d(192), nn.ReLU(inplace=True),
        )
        self.context = nn.Sequential(_Context(192, 1), _Context(192, 2), _Context(192, 4))
        self.head = nn.Conv1d(192, 2 * NUM_CLASSES, 1)

    def forward(self, x):
        f = self.body(x).squeeze(2)  # [N, 192, W/4]
        f = self.context(f)
        y = self.head(f)  # [N, 2 * 96, W/4]
        n = y.shape[0]
        y = y.reshape(n, 2, NUM_CLASSES, -1).permute(0, 3, 1, 2).reshape(n, -1, NUM_CLASSES)  # [N, T, 96]
        return torch.softmax(y, dim=2) if self.softmax_output else torch.log_softmax(y, dim=2)


def steps_for_width(w):
    return 2 * ((w // 2) // 2)
